// What a finished installer's exit code means, for every installer the client runs: Windows Installer's
// documented codes, which the Tailscale and TortoiseSVN MSIs and Tailscale's setup program all end with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "logsafe/logger.h"

namespace kelvo::installers {

// ERROR_SUCCESS_REBOOT_REQUIRED: installed; Windows must restart before every part is in use.
inline constexpr int64_t kExitRestartRequired = 3010;
// ERROR_SUCCESS_REBOOT_INITIATED: installed; the installer has started a restart.
inline constexpr int64_t kExitRestartStarted = 1641;
// ERROR_INSTALL_ALREADY_RUNNING: another installation holds Windows Installer; nothing was done.
inline constexpr int64_t kExitAnotherInstallation = 1618;

// How an installation that succeeded ended.
enum class Completion {
    Installed,
    RestartRequired,  // 3010 or 1641: Windows has to restart to finish it
};

// The exit code of an installer that succeeded: 0, 3010 or 1641.
struct InstallerEnd {
    int64_t code = 0;
    [[nodiscard]] Completion completion() const {
        return code == 0 ? Completion::Installed : Completion::RestartRequired;
    }
};

// The exit code of the process failure in err's chain, or -1 when there is none (time-out,
// cancellation, failure to start).
[[nodiscard]] int64_t ExitCode(const Error& err);

// One run of an installer, given the time it may take.
using InstallerRun = std::function<Result<std::string>(const Context& ctx, Duration timeLeft)>;

struct InstallerAttempts {
    std::string_view logName;  // "tailscale", "tortoisesvn": the log lines' prefix
    Duration timeLimit;        // for every attempt together
    Duration busyPause;        // between attempts while another installation runs
};

// Runs the installer until it ends other than with 1618, pausing between attempts, all within the time
// limit. 0, 3010 and 1641 are successful installations (the caller logs which). Any other failure is returned as it came; so
// is the last attempt's 1618 when another installation still runs at the end of the time limit.
[[nodiscard]] Result<InstallerEnd> RunInstaller(const Context& ctx, const InstallerAttempts& attempts,
                                              const InstallerRun& run, const logsafe::Logger& logger);

}  // namespace kelvo::installers
