// The computer's name on the overlay network: the value of Tailscale's --hostname= option, which
// Tailscale accepts only as DNS labels (ASCII letters, digits and inner hyphens, at most 63 bytes).
#pragma once

#include <string>
#include <string_view>

namespace kelvo::system {

inline constexpr std::string_view kFallbackHostname = "kelvo-device";

// The computer's host name made host-name-safe; "kelvo-device" when it cannot be read or is blank.
[[nodiscard]] std::string DefaultHostname();

// One DNS label from any text: lower-cased, letters with diacritics folded to their base letters where
// Unicode decomposes them ("Büro" -> "buro"), every other letter or digit outside ASCII dropped, every
// run of other characters between kept ones turned into one "-"; at most 63 bytes, no hyphen at either
// end; "kelvo-device" when nothing is left.
[[nodiscard]] std::string SanitizeHostname(std::string_view text);

}  // namespace kelvo::system
