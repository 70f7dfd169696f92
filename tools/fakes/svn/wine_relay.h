// The Windows svn.exe stand-in under Wine runs the build machine's real Subversion client (Wine has
// no Windows one): see wine_relay_win32.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo::fakes::svn {

// Runs the real svn with args and relays its output as svn.exe on Windows writes it; returns svn's exit
// code. Empty when this process does not run under Wine.
[[nodiscard]] std::optional<int> RunUnderWine(const std::vector<std::string>& args);

}  // namespace kelvo::fakes::svn
