#include "platform/process.h"

#include <fmt/format.h>

namespace kelvo::platform::process {

std::string ExitError::Message() const { return fmt::format("exit status {}", code_); }

Error NewExitError(uint32_t code) { return Error(std::make_shared<ExitError>(code)); }

Error RunResult::ExitErr() const { return exitCode == 0 ? Error() : NewExitError(exitCode); }

std::string WaitTimeoutError::Message() const { return fmt::format("timed out waiting for process {}", pid_); }

std::string OpenProcessError::Message() const {
    return fmt::format("open process {}: {}", pid_, cause_ ? cause_.Message() : std::string());
}

std::string UnexpectedWaitResultError::Message() const {
    return fmt::format("unexpected wait result {:#x} for process {}", result_, pid_);
}

}  // namespace kelvo::platform::process
