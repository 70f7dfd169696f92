// The computer's name on the overlay network: the value of Tailscale's --hostname= option.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::system {

inline constexpr std::string_view kFallbackHostname = "kelvo-device";

// The computer's host name made host-name-safe; "kelvo-device" when it cannot be read or is blank.
[[nodiscard]] std::string DefaultHostname();

// Lower-cases text and keeps letters and digits of any script, turning every run of other characters
// between them into one "-"; at most 63 bytes; "kelvo-device" when nothing is left.
[[nodiscard]] std::string SanitizeHostname(std::string_view text);

}  // namespace kelvo::system
