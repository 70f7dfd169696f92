// Registering this computer with the team's control server (`tailscale up`) and logging it out. The
// registration key reaches tailscale.exe only through a short-lived file that only this account can
// read; it never appears on a command line or in the log.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "tailscale/service.h"

namespace kelvo::tailscale {

// A new file "kelvo-connect-authkey-<random number>.txt" in the user's temporary folder holding exactly
// the key's bytes, readable and writable by the current account only. Returns its path; the caller
// removes it.
[[nodiscard]] Result<std::string> writeAuthKeyFile(std::string_view key);

// Runs `up` with the 13 registration arguments; the key file exists only while it runs.
[[nodiscard]] Error login(const Context& ctx, const Settings& settings, const std::string& executable,
                          std::string_view key, const logsafe::Logger& logger);

// Runs `logout`; a failure is only logged, as a computer that was not logged in is the normal case.
void logout(const Context& ctx, const Settings& settings, const std::string& executable, const logsafe::Logger& logger);

}  // namespace kelvo::tailscale
