#include "platform/process.h"

#include <atomic>

#include <fmt/format.h>

namespace kelvo::platform::process {

namespace {
std::atomic<int64_t> timeInProgramsNanoseconds{0};
}  // namespace

Duration TimeInPrograms() { return Duration(timeInProgramsNanoseconds.load(std::memory_order_relaxed)); }

ProgramTimer::~ProgramTimer() {
    auto elapsed = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started_);
    timeInProgramsNanoseconds.fetch_add(elapsed.count(), std::memory_order_relaxed);
}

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
