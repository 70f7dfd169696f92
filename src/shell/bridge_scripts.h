// The page API script (kelvo.call / kelvo.on) of each shell, served to the page as kelvo-bridge.js so
// that the page's own code is the same in every shell. The web shell has its own (web.js: HTTP and
// Server-Sent Events); the WebKitGTK and WebView2 shells share the message bridge (message_bridge.js)
// and add their own small part (gtk.js, webview2.js).
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace kelvo::shell {

inline constexpr std::string_view kBridgeFileName = "kelvo-bridge.js";
inline constexpr std::string_view kMessageBridgeFileName = "message_bridge.js";

std::string_view WebBridgeScript();
std::string_view GtkBridgeScript();
std::string_view WebView2BridgeScript();

namespace bridge {
// Generated from src/shell/bridge/ at build time.
const AssetMap& Scripts();
}  // namespace bridge

}  // namespace kelvo::shell
