#include "platform/process.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace kelvo::platform::process {

namespace {

// The time at least one Run was under way: programs that overlap count once, so running them side by
// side never makes the client's own share look smaller than it is.
struct ProgramClock {
    std::mutex mu;
    int running = 0;
    std::chrono::steady_clock::time_point busySince;
    Duration busyBefore{0};
    std::chrono::steady_clock::time_point countedUntil;  // the end of the last time counted
    Duration outsideRuns{0};                              // of busyBefore, what CountProgramTime added
};

ProgramClock& programClock() {
    static ProgramClock clock;
    return clock;
}

}  // namespace

Duration TimeInPrograms() {
    ProgramClock& clock = programClock();
    std::lock_guard lock(clock.mu);
    if (clock.running == 0) return clock.busyBefore;
    return clock.busyBefore + std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - clock.busySince);
}

ProgramTimer::ProgramTimer() {
    ProgramClock& clock = programClock();
    std::lock_guard lock(clock.mu);
    if (clock.running++ == 0) clock.busySince = std::chrono::steady_clock::now();
}

ProgramTimer::~ProgramTimer() {
    ProgramClock& clock = programClock();
    std::lock_guard lock(clock.mu);
    if (--clock.running == 0) {
        clock.countedUntil = std::chrono::steady_clock::now();
        clock.busyBefore += std::chrono::duration_cast<Duration>(clock.countedUntil - clock.busySince);
    }
}

void CountProgramTime(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    ProgramClock& clock = programClock();
    std::lock_guard lock(clock.mu);
    // Clipped to what is not counted yet: this span may overlap Runs, but never counts twice.
    from = std::max(from, clock.countedUntil);
    if (clock.running > 0) to = std::min(to, clock.busySince);
    if (to <= from) return;
    clock.busyBefore += std::chrono::duration_cast<Duration>(to - from);
    clock.outsideRuns += std::chrono::duration_cast<Duration>(to - from);
    clock.countedUntil = to;
}

Duration TimeCountedOutsideRuns() {
    ProgramClock& clock = programClock();
    std::lock_guard lock(clock.mu);
    return clock.outsideRuns;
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
