/*
 * Parses and formats IP addresses and CIDR prefixes with Go net/netip's rules and error texts.
 * Addr keeps 16 bytes, a bit length (0 when invalid, 32 for IPv4 held in the first four bytes, 128
 * for IPv6) and an optional IPv6 zone. ParseAddr picks the IPv4 or IPv6 path from the first '.',
 * ':' or '%', and sends dotted text, including an IPv4 tail inside an IPv6 address, to
 * ParseIPv4Fields. ParsePrefix splits at the last '/', parses the address part with ParseAddr and
 * checks the length. Masked and Contains compare bytes under a leading-ones mask of the prefix
 * length.
 */
#include "core/netip.h"

#include <fmt/format.h>

#include "core/print_verbs.h"

namespace kelvo::netip {

namespace {

// Go's parse error: `ParseAddr("1.2.3"): IPv4 address too short` with an optional ` (at "x")`.
Error AddrError(std::string_view in, std::string_view message, std::string_view at = {}) {
    std::string text = "ParseAddr(" + text::Quote(in) + "): " + std::string(message);
    if (!at.empty()) text += " (at " + text::Quote(at) + ")";
    return errors::New(std::move(text));
}

Error PrefixError(std::string_view in, std::string_view message) {
    return errors::New("netip.ParsePrefix(" + text::Quote(in) + "): " + std::string(message));
}

// Four decimal fields of in[offset, end) into fields (no leading zeros, each at most 255).
Error ParseIPv4Fields(std::string_view in, std::size_t offset, std::size_t end, std::uint8_t* fields) {
    // Only the slice in[offset, end) is parsed, but errors quote the whole input so that an IPv6
    // text with an IPv4 tail reports the full address.
    std::string_view s = in.substr(offset, end - offset);
    int value = 0, position = 0, digits = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (ch >= '0' && ch <= '9') {
            // A second digit after a field that so far holds 0 means a leading zero: "01" fails,
            // while "0" alone is accepted.
            if (digits == 1 && value == 0) return AddrError(in, "IPv4 field has octet with leading zero");
            value = value * 10 + (ch - '0');
            ++digits;
            // The range is checked after each digit, so "256" fails as soon as its third digit is
            // read.
            if (value > 255) return AddrError(in, "IPv4 field has value >255");
        } else if (ch == '.') {
            // A dot at the start, at the end or right after another dot marks an empty field; for
            // "1..2.3" the error is reported at ".2.3".
            if (i == 0 || i == s.size() - 1 || s[i - 1] == '.')
                return AddrError(in, "IPv4 field must have at least one digit", s.substr(i));
            if (position == 3) return AddrError(in, "IPv4 address too long");
            fields[position++] = static_cast<std::uint8_t>(value);
            value = digits = 0;
        } else {
            return AddrError(in, "unexpected character", s.substr(i));
        }
    }
    if (position < 3) return AddrError(in, "IPv4 address too short");
    fields[3] = static_cast<std::uint8_t>(value);
    return Error();
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

Addr Addr::From4(std::array<std::uint8_t, 4> bytes) {
    Addr addr;
    std::copy(bytes.begin(), bytes.end(), addr.bytes_.begin());
    addr.bits_ = 32;
    return addr;
}

Addr Addr::From16(std::array<std::uint8_t, 16> bytes) {
    Addr addr;
    addr.bytes_ = bytes;
    addr.bits_ = 128;
    return addr;
}

bool Addr::Is4In6() const {
    if (!Is6()) return false;
    // The IPv4-mapped form ::ffff:a.b.c.d has ten zero bytes, then FF FF, then the four IPv4
    // bytes.
    for (int i = 0; i < 10; ++i)
        if (bytes_[i] != 0) return false;
    return bytes_[10] == 0xFF && bytes_[11] == 0xFF;
}

Addr Addr::Unmap() const {
    if (!Is4In6()) return *this;
    return From4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

std::string Addr::String() const {
    if (bits_ == 0) return "invalid IP";
    if (Is4()) return fmt::format("{}.{}.{}.{}", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
    std::string zoneSuffix = zone_.empty() ? "" : "%" + zone_;
    if (Is4In6()) return "::ffff:" + Unmap().String() + zoneSuffix;
    auto group = [&](int i) { return (bytes_[2 * i] << 8) | bytes_[2 * i + 1]; };
    // RFC 5952: the longest run of two or more zero groups (the first on a tie) becomes "::".
    int zeroStart = -1, zeroEnd = -1;
    for (int i = 0; i < 8; ++i) {
        int j = i;
        while (j < 8 && group(j) == 0) ++j;
        if (j - i >= 2 && j - i > zeroEnd - zeroStart) {
            zeroStart = i;
            zeroEnd = j;
        }
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == zeroStart) {
            out += "::";
            // Jumping to zeroEnd lets the group after the run print without another colon; a run
            // reaching the end stops the loop, so all zeros print as "::" and fe80:0:0:0:0:0:0:0
            // as "fe80::".
            i = zeroEnd;
            if (i >= 8) break;
        } else if (i > 0) {
            out.push_back(':');
        }
        out += fmt::format("{:x}", group(i));
    }
    return out + zoneSuffix;
}

Result<Addr> ParseAddr(std::string_view in) {
    std::size_t kind = in.find_first_of(".:%");
    if (kind == std::string_view::npos) return Fail(AddrError(in, "unable to parse IP"));
    if (in[kind] == '%') return Fail(AddrError(in, "missing IPv6 address"));
    if (in[kind] == '.') {
        std::array<std::uint8_t, 4> fields{};
        TRY(ParseIPv4Fields(in, 0, in.size(), fields.data()));
        return Addr::From4(fields);
    }

    std::string_view s = in;
    std::string zone;
    // The zone is split off before the address is parsed, and an empty zone such as "fe80::1%" is
    // refused.
    if (std::size_t percent = s.find('%'); percent != std::string_view::npos) {
        zone = std::string(s.substr(percent + 1));
        s = s.substr(0, percent);
        if (zone.empty()) return Fail(AddrError(in, "zone must be a non-empty string"));
    }
    std::array<std::uint8_t, 16> ip{};
    int ellipsis = -1;
    // A leading "::" sets the ellipsis at byte 0; the bare "::" returns the all-zero address at
    // once.
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        ellipsis = 0;
        s.remove_prefix(2);
        if (s.empty()) {
            Addr addr = Addr::From16(ip);
            addr.zone_ = zone;
            return addr;
        }
    }
    int i = 0;
    while (i < 16) {
        std::size_t offset = 0;
        std::uint32_t accumulator = 0;
        for (; offset < s.size(); ++offset) {
            int digit = HexDigit(s[offset]);
            if (digit < 0) break;
            accumulator = (accumulator << 4) + static_cast<std::uint32_t>(digit);
            // The digit is added before this check, so the fifth hex digit of a field is what
            // triggers the error.
            if (offset > 3) return Fail(AddrError(in, "each colon-separated field must have at most 4 hex digits", s));
            if (accumulator > 0xFFFF) return Fail(AddrError(in, "IPv6 field has value >=2^16", s));
        }
        if (offset == 0) return Fail(AddrError(in, "each colon-separated field must have at least one digit", s));
        if (offset < s.size() && s[offset] == '.') {
            // A trailing IPv4 address fills the last four bytes.
            if (ellipsis < 0 && i != 12)
                return Fail(AddrError(in, "embedded IPv4 address must replace the final 2 fields of the address", s));
            if (i + 4 > 16)
                return Fail(AddrError(in, "too many hex fields to fit an embedded IPv4 at the end of the address", s));
            // end is measured in the full input minus any "%zone" so that the offsets match what
            // ParseIPv4Fields expects; since s ends where the zone began, end - s.size() is where
            // the tail starts.
            std::size_t end = in.size() - (zone.empty() ? 0 : zone.size() + 1);
            TRY(ParseIPv4Fields(in, end - s.size(), end, ip.data() + i));
            s = {};
            i += 4;
            break;
        }
        // Each group is stored big-endian in two bytes.
        ip[i] = static_cast<std::uint8_t>(accumulator >> 8);
        ip[i + 1] = static_cast<std::uint8_t>(accumulator);
        i += 2;
        s.remove_prefix(offset);
        if (s.empty()) break;
        if (s[0] != ':') return Fail(AddrError(in, "unexpected character, want colon", s));
        if (s.size() == 1) return Fail(AddrError(in, "colon must be followed by more characters", s));
        s.remove_prefix(1);
        if (s[0] == ':') {
            if (ellipsis >= 0) return Fail(AddrError(in, "multiple :: in address", s));
            // The ellipsis records the byte index where the zero fill will go.
            ellipsis = i;
            s.remove_prefix(1);
            if (s.empty()) break;
        }
    }
    if (!s.empty()) return Fail(AddrError(in, "trailing garbage after address", s));
    if (i < 16) {
        if (ellipsis < 0) return Fail(AddrError(in, "address string too short"));
        int shift = 16 - i;
        // The bytes parsed after the ellipsis are moved to the end of the array, copying from the
        // highest index down so no byte is overwritten before it is moved, and then the gap is
        // zeroed. For "1::2", i is 4 and the ellipsis is 2, so the shift is 12, bytes 2 and 3 move
        // to 14 and 15, and bytes 2 to 13 become zero.
        for (int j = i - 1; j >= ellipsis; --j) ip[j + shift] = ip[j];
        for (int j = ellipsis; j < ellipsis + shift; ++j) ip[j] = 0;
    } else if (ellipsis >= 0) {
        // Eight explicit groups plus a "::" leave nothing for the "::" to stand for, so the
        // address is refused.
        return Fail(AddrError(in, "the :: must expand to at least one field of zeros", s));
    }
    Addr addr = Addr::From16(ip);
    addr.zone_ = std::move(zone);
    return addr;
}

Prefix Prefix::Masked() const {
    if (!IsValid()) return Prefix();
    std::array<std::uint8_t, 16> bytes = addr_.Bytes();
    int total = addr_.BitLen() / 8;
    for (int byte = 0; byte < total; ++byte) {
        int keep = bits_ - byte * 8;
        if (keep >= 8) continue;
        bytes[byte] = keep <= 0 ? 0 : static_cast<std::uint8_t>(bytes[byte] & (0xFF << (8 - keep)));
    }
    if (addr_.Is4()) return Prefix(Addr::From4({bytes[0], bytes[1], bytes[2], bytes[3]}), bits_);
    // From16 does not copy the zone, so a masked IPv6 prefix carries none.
    return Prefix(Addr::From16(bytes), bits_);
}

bool Prefix::Contains(const Addr& addr) const {
    if (!IsValid() || !addr.Zone().empty()) return false;
    if (addr.BitLen() != addr_.BitLen()) return false;  // an IPv4-mapped address is not in an IPv4 prefix
    const auto& a = addr.Bytes();
    const auto& p = addr_.Bytes();
    int remaining = bits_;
    // Only whole or partial bytes that are covered by the prefix are compared, so a /0 prefix
    // contains every zone-less address of the same bit length.
    for (int byte = 0; remaining > 0; ++byte, remaining -= 8) {
        std::uint8_t mask = remaining >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - remaining));
        if ((a[byte] ^ p[byte]) & mask) return false;
    }
    return true;
}

std::string Prefix::String() const {
    if (!IsValid()) return "invalid Prefix";
    return addr_.String() + "/" + std::to_string(bits_);
}

Result<Prefix> ParsePrefix(std::string_view text) {
    // The last slash is used, so everything before it is passed to ParseAddr as the address.
    std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) return Fail(PrefixError(text, "no '/'"));
    Result<Addr> addr = ParseAddr(text.substr(0, slash));
    // The address error is nested inside the prefix error, e.g. netip.ParsePrefix("1.2.3/8"):
    // ParseAddr("1.2.3"): IPv4 address too short.
    if (!addr) return Fail(PrefixError(text, addr.error().Message()));
    if (addr->Is6() && !addr->Zone().empty()) return Fail(PrefixError(text, "IPv6 zones cannot be present in a prefix"));
    std::string_view bitsText = text.substr(slash + 1);
    // Empty length text fails; the 18-digit cap keeps std::stoll below its overflow range, and the
    // digit-only check rules out the signs and spaces it would otherwise accept.
    bool digitsOnly = !bitsText.empty() && bitsText.size() <= 18;
    for (char ch : bitsText) digitsOnly = digitsOnly && ch >= '0' && ch <= '9';
    // Signs and leading zeros are refused, as Go does.
    if (!digitsOnly || (bitsText.size() > 1 && bitsText[0] == '0'))
        return Fail(PrefixError(text, "bad bits after slash: " + text::Quote(bitsText)));
    long long bits = std::stoll(std::string(bitsText));
    // The length is never negative at this point, so only the upper bound is checked: /33 on an
    // IPv4 address fails, while /32 passes.
    if (bits > addr->BitLen()) return Fail(PrefixError(text, "prefix length out of range"));
    return Prefix(*addr, static_cast<int>(bits));
}

}  // namespace kelvo::netip
