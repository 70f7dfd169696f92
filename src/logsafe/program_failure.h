// The failure of an outside program (tailscale, svn, msiexec, an installer) as a link of the error
// chain: its exit status and the last lines of what it printed, with every secret of its command line
// already replaced. The member still reads "exit status N" (or the text wrapped around it); the log
// line of the failure adds the program's own reason, found with errors::As.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvo::logsafe {

// At most this many of the last lines, and at most this many bytes of them.
inline constexpr size_t kOutputTailLines = 12;
inline constexpr size_t kOutputTailBytes = 2000;

class ProgramFailure final : public ErrorNode {
public:
    ProgramFailure(Error cause, std::string program, uint32_t exitCode, std::string outputTail)
        : cause_(std::move(cause)), program_(std::move(program)), exitCode_(exitCode), outputTail_(std::move(outputTail)) {}
    std::string Message() const override { return cause_.Message(); }
    Error Unwrap() const override { return cause_; }

    const std::string& Program() const { return program_; }
    uint32_t ExitCode() const { return exitCode_; }
    // Standard output then standard error, the last lines only, secrets replaced by "[redacted]".
    const std::string& OutputTail() const { return outputTail_; }

private:
    Error cause_;
    std::string program_;
    uint32_t exitCode_;
    std::string outputTail_;
};

// Wraps exitError (the program's non-zero exit) with the tail of its output. The secrets are the
// values RedactCommandArgs hides in args, each extra secret given (a key passed through a file), and
// any Tailscale or Headscale key the program printed ("tskey-...", "hskey-..."). program is the file
// name only ("tailscale.exe"), never a folder that names the account.
[[nodiscard]] Error NewProgramFailure(Error exitError, std::string_view program, uint32_t exitCode,
                                      std::string_view stdoutBytes, std::string_view stderrBytes,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& extraSecrets = {});

// " program=\"svn.exe\" exit_status=1 output_tail=\"...\"" for the first program failure in err's chain,
// "" when there is none: appended to the log line of a failure.
[[nodiscard]] std::string ProgramFailureLogText(const Error& err);

}  // namespace kelvo::logsafe
