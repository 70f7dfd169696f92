// The page API script (kelvo.call / kelvo.on) of each shell, served to the page as kelvo-bridge.js so
// that the page's own code is the same in every shell.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace kelvo::shell {

inline constexpr std::string_view kBridgeFileName = "kelvo-bridge.js";

std::string_view WebBridgeScript();
std::string_view GtkBridgeScript();

namespace bridge {
// Generated from src/shell/bridge/ at build time.
const AssetMap& Scripts();
}  // namespace bridge

}  // namespace kelvo::shell
