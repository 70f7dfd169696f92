// Message digests (SHA-1 for certificate thumbprints, SHA-256 for PKCE challenges and download checks)
// and lower-case hex helpers. OpenSSL on Linux, CNG (BCrypt) on Windows. Hashing cannot fail on valid
// input; if the system's provider is unusable the process is terminated with a message, as no caller
// could go on without it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::crypto {

using Sha1Digest = std::array<uint8_t, 20>;
using Sha256Digest = std::array<uint8_t, 32>;

[[nodiscard]] Sha1Digest Sha1(std::string_view bytes);
[[nodiscard]] Sha256Digest Sha256(std::string_view bytes);

// SHA-256 over data that arrives in pieces (a download streamed to disk).
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void Update(std::string_view bytes);
    // The digest of everything passed to Update; the hasher starts over afterwards.
    [[nodiscard]] Sha256Digest Finish();

    struct State;  // defined by each implementation

private:
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal, two digits per byte ("e3b0c442...").
[[nodiscard]] std::string HexEncode(std::span<const uint8_t> bytes);
[[nodiscard]] inline std::string HexEncode(std::string_view bytes) {
    return HexEncode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
// Bytes of a hex text (either letter case); an odd length or a non-hex digit is an error.
[[nodiscard]] Result<std::string> HexDecode(std::string_view hex);

[[nodiscard]] inline std::string Sha1Hex(std::string_view bytes) { return HexEncode(Sha1(bytes)); }
[[nodiscard]] inline std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256(bytes)); }

}  // namespace kelvo::platform::crypto
