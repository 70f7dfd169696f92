// The WebView2 runtime takes settings from the environment of the process that hosts it:
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, WEBVIEW2_USER_DATA_FOLDER,
// WEBVIEW2_RELEASE_CHANNEL_PREFERENCE and the channel variables of later releases, each overriding what
// the host asked for. Any program of the member can set them (for the member's later processes, the
// elevated copy's included), and one of them, "--remote-debugging-port=...", would open our page and the
// administrator operations behind it to every local program. The shell removes them all from its own
// environment before the runtime starts, so its browser process inherits none, and passes its own options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::shell::webview2 {

inline constexpr std::string_view kRuntimeOverridePrefix = "WEBVIEW2_";

// Removes every variable whose name starts with WEBVIEW2_ (in any letter case, as Windows compares
// names) from this process's environment; returns the names removed.
std::vector<std::string> RemoveRuntimeOverrides();

}  // namespace kelvo::shell::webview2
