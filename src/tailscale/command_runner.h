// The one way this package runs a program (tailscale.exe, msiexec.exe, an installer): hidden, under a
// time-out, both outputs captured; on failure the output is attached to the error unless the command
// carries a secret.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "logsafe/logger.h"

namespace kelvo::tailscale {

// Runs executable with args and returns its standard output. With redact set the logged argument list
// passes through RedactCommandArgs and a failure carries the process error alone, never the output.
[[nodiscard]] Result<std::string> runCommand(const Context& ctx, const std::string& executable,
                                             const std::vector<std::string>& args, bool redact, Duration timeout,
                                             const logsafe::Logger& logger);

}  // namespace kelvo::tailscale
