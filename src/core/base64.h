// Base64 of RFC 4648: the standard alphabet with padding, and the URL-safe alphabet without padding
// (PKCE state, code verifier and challenge).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::base64 {

// Standard alphabet, padded with "=" (Go base64.StdEncoding).
[[nodiscard]] std::string StdEncode(std::string_view bytes);
[[nodiscard]] std::string StdEncode(std::span<const std::uint8_t> bytes);
// Fails with "illegal base64 data at input byte N" on a bad character, bad padding or a bad length.
[[nodiscard]] Result<std::string> StdDecode(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding (Go base64.RawURLEncoding).
[[nodiscard]] std::string RawURLEncode(std::string_view bytes);
[[nodiscard]] std::string RawURLEncode(std::span<const std::uint8_t> bytes);
// Fails as StdDecode; "=" is never accepted.
[[nodiscard]] Result<std::string> RawURLDecode(std::string_view text);

}  // namespace kelvo::base64
