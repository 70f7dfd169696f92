// IP addresses and prefixes as Go's net/netip parses them, for checking whether an overlay address
// lies in the configured range ("100.64.0.0/10"). An IPv4-mapped IPv6 address is not inside an IPv4
// prefix, and an address with a zone is inside no prefix.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace kelvo::netip {

class Addr {
public:
    Addr() = default;
    static Addr From4(std::array<std::uint8_t, 4> bytes);
    static Addr From16(std::array<std::uint8_t, 16> bytes);

    [[nodiscard]] bool IsValid() const { return bits_ != 0; }
    [[nodiscard]] bool Is4() const { return bits_ == 32; }
    [[nodiscard]] bool Is6() const { return bits_ == 128; }
    // An IPv6 address of the form ::ffff:a.b.c.d.
    [[nodiscard]] bool Is4In6() const;
    // The IPv4 address inside an IPv4-mapped IPv6 one; other addresses unchanged.
    [[nodiscard]] Addr Unmap() const;
    // 32 or 128; 0 for the invalid address.
    [[nodiscard]] int BitLen() const { return bits_; }
    [[nodiscard]] std::string_view Zone() const { return zone_; }
    // Bytes in network order; an IPv4 address uses the first 4.
    [[nodiscard]] const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
    // "100.64.0.1", "fd7a:115c:a1e0::1", "::ffff:1.2.3.4", "fe80::1%eth0"; "invalid IP" when invalid.
    [[nodiscard]] std::string String() const;

    bool operator==(const Addr&) const = default;

private:
    friend Result<Addr> ParseAddr(std::string_view text);
    std::array<std::uint8_t, 16> bytes_{};
    int bits_ = 0;
    std::string zone_;
};

// Parses "1.2.3.4", "::1", "::ffff:1.2.3.4", "fe80::1%eth0". IPv4 parts must be decimal without
// leading zeros. Errors read like Go's: `ParseAddr("1.2.3"): IPv4 address too short`.
[[nodiscard]] Result<Addr> ParseAddr(std::string_view text);

class Prefix {
public:
    Prefix() = default;
    Prefix(Addr addr, int bits) : addr_(std::move(addr)), bits_(bits) {}
    [[nodiscard]] const Addr& Address() const { return addr_; }
    [[nodiscard]] int Bits() const { return bits_; }
    [[nodiscard]] bool IsValid() const { return addr_.IsValid() && bits_ >= 0 && bits_ <= addr_.BitLen(); }
    // The prefix with the host bits of its address cleared.
    [[nodiscard]] Prefix Masked() const;
    // True when addr has the same family, no zone, and its first Bits() bits equal the prefix's.
    [[nodiscard]] bool Contains(const Addr& addr) const;
    // "100.64.0.0/10".
    [[nodiscard]] std::string String() const;

    bool operator==(const Prefix&) const = default;

private:
    Addr addr_;
    int bits_ = -1;
};

// Parses "100.64.0.0/10" or "fd7a:115c:a1e0::/48". The address keeps its host bits (not masked);
// a zone, a missing "/", a non-decimal or out-of-range length are errors:
// `netip.ParsePrefix("100.64.0.0"): no '/'`.
[[nodiscard]] Result<Prefix> ParsePrefix(std::string_view text);

}  // namespace kelvo::netip
