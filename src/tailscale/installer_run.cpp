#include "tailscale/installer_run.h"

#include "core/print_verbs.h"
#include "core/text.h"
#include "logsafe/logger.h"
#include "installers/installer_exit.h"
#include "installers/publisher_signature.h"
#include "platform/machine_programs.h"
#include "tailscale/command_runner.h"
#include "tailscale/installer_download.h"

namespace kelvo::tailscale {

namespace {

constexpr std::string_view kAnotherInstallationText =
    "Tailscale could not be installed: another installation is in progress on this computer (Windows Installer "
    "returned 1618). Let it finish or restart Windows, then try again.";

}  // namespace

std::vector<std::string> msiexecArguments(const Settings& settings, const std::string& path) {
    return {
        "/i",
        path,
        "/qn",
        "/norestart",
        "TS_NOLAUNCH=1",
        "TS_LOGINURL=" + settings.headscaleURL,
        "TS_ALLOWINCOMINGCONNECTIONS=never",
        "TS_ADVERTISEEXITNODE=never",
        "TS_ENABLEDNS=never",
        "TS_ENABLESUBNETS=never",
        "TS_UNATTENDEDMODE=always",
        "TS_ADMINCONSOLE=hide",
        "TS_NETWORKDEVICES=hide",
        "TS_EXITNODEMENU=hide",
        "TS_ONBOARDING_FLOW=hide",
        "TS_PREFERENCESMENU=hide",
        "TS_TESTMENU=hide",
    };
}

Error verifyInstallerSignature(const Settings& settings, const std::string& path, const logsafe::Logger& logger) {
    return installers::verifyPublisherSignature("Tailscale", "tailscale", path, settings.expectedPublisher, logger);
}

Result<installers::Completion> install(const Context& ctx, const Settings& settings, const logsafe::Logger& logger,
              const installers::DownloadProgressReceiver& progress) {
    DownloadedInstaller installer = TRY(downloadInstaller(ctx, settings, logger, progress));
    struct CleanupOnExit {
        const std::function<void()>& cleanup;
        ~CleanupOnExit() {
            if (cleanup) cleanup();
        }
    } cleanupOnExit{installer.cleanup};

    const std::string extension = installerExtension(installer.path);
    const std::string kind = text::ToLower(extension);
    if (kind != ".exe" && kind != ".msi")
        return Fail(errors::Errorf("Tailscale installer type {} is not supported", text::Quote(extension)));

    TRY(verifyInstallerSignature(settings, installer.path, logger));

    // The setup program is a bundle around the MSI: it ends with Windows Installer's codes too.
    installers::InstallerRun runOnce = [&](const Context& runCtx, Duration timeLeft) -> Result<std::string> {
        if (kind == ".exe") return runCommand(runCtx, installer.path, {"/quiet", "/norestart"}, false, timeLeft, logger);
        // Windows Installer from System32 itself, never one found along PATH.
        std::string msiexec = TRY(platform::machine::SystemProgram({"msiexec.exe"}));
        return runCommand(runCtx, msiexec, msiexecArguments(settings, installer.path), false, timeLeft, logger);
    };
    const installers::InstallerAttempts attempts{.logName = "tailscale",
                                                 .timeLimit = settings.timings.installerTimeout,
                                                 .busyPause = settings.timings.installerBusyPause};
    Result<installers::InstallerEnd> end = installers::RunInstaller(ctx, attempts, runOnce, logger);
    if (!end) {
        if (installers::ExitCode(end.error()) == installers::kExitAnotherInstallation)
            return Fail(errors::WithCause(std::string(kAnotherInstallationText), end.error()));
        return Fail(errors::Wrap(end.error(), "Tailscale could not be installed: %w"));
    }
    if (end->code != 0) logger.Infof("tailscale installer completed with restart-required code={}", end->code);
    return end->completion();
}

}  // namespace kelvo::tailscale
