// Opens a web address in the member's default browser through "rundll32.exe url.dll,FileProtocolHandler".
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace kelvo::auth {

inline constexpr std::string_view kBrowserLauncher = "rundll32.exe";
inline constexpr std::string_view kBrowserLauncherEntry = "url.dll,FileProtocolHandler";

// Starts the launcher hidden and does not wait for it. Only an absolute http or https address is
// handed over: the protocol handler would run a program or open a file for anything else.
[[nodiscard]] Error OpenBrowser(const Context& ctx, std::string_view url);

// The check OpenBrowser applies; no error for an address it would open.
[[nodiscard]] Error checkBrowserURL(std::string_view url);

}  // namespace kelvo::auth
