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
// passes through RedactCommandArgs and the failure's text is the process error alone, never the output.
// Either way a non-zero exit carries a logsafe::ProgramFailure with the tail of the output, from which
// the secrets of args and the extra secrets (a key handed over in a file) have been removed.
[[nodiscard]] Result<std::string> runCommand(const Context& ctx, const std::string& executable,
                                             const std::vector<std::string>& args, bool redact, Duration timeout,
                                             const logsafe::Logger& logger,
                                             const std::vector<std::string>& extraSecrets = {});

}  // namespace kelvo::tailscale
