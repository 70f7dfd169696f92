#include "installers/installer_exit.h"

#include <algorithm>

#include "platform/process.h"

namespace kelvo::installers {

namespace {

int64_t milliseconds(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

int64_t ExitCode(const Error& err) {
    if (const auto* exit = errors::As<platform::process::ExitError>(err)) return exit->Code();
    return -1;
}

Result<InstallerEnd> RunInstaller(const Context& ctx, const InstallerAttempts& attempts, const InstallerRun& run,
                                const logsafe::Logger& logger) {
    const Clock::time_point deadline = Clock::now() + attempts.timeLimit;
    Error lastBusy;
    for (int attempt = 1;; ++attempt) {
        Result<std::string> output = run(ctx, std::max(Duration::zero(), deadline - Clock::now()));
        if (output) return InstallerEnd{};
        const int64_t code = ExitCode(output.error());
        // A retry cut off by the time limit (not by the caller) still means the other installation ran on.
        if (code < 0 && lastBusy && !ctx.Err() && Clock::now() >= deadline) {
            logger.Infof("{} installer gave up waiting for another installation attempts={}", attempts.logName, attempt);
            return Fail(lastBusy);
        }
        if (code == kExitRestartRequired || code == kExitRestartStarted) return InstallerEnd{.code = code};
        if (code != kExitAnotherInstallation) return Fail(output.error());
        lastBusy = output.error();
        // Windows Installer runs one installation at a time (an update, another program's setup): that
        // one ends on its own, so this one waits for it as long as its step may take.
        if (deadline - Clock::now() <= attempts.busyPause) {
            logger.Infof("{} installer gave up waiting for another installation attempts={}", attempts.logName, attempt);
            return Fail(output.error());
        }
        logger.Infof("{} installer waits for another installation to finish attempt={} pause_ms={}", attempts.logName,
                     attempt, milliseconds(attempts.busyPause));
        TRY(Sleep(ctx, attempts.busyPause));
    }
}

}  // namespace kelvo::installers
