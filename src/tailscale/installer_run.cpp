#include "tailscale/installer_run.h"

#include "core/print_verbs.h"
#include "core/text.h"
#include "logsafe/logger.h"
#include "installers/publisher_signature.h"
#include "platform/machine_programs.h"
#include "tailscale/command_runner.h"
#include "tailscale/installer_download.h"

namespace kelvo::tailscale {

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

Error install(const Context& ctx, const Settings& settings, const logsafe::Logger& logger,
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
        return errors::Errorf("Tailscale installer type {} is not supported", text::Quote(extension));

    TRY(verifyInstallerSignature(settings, installer.path, logger));

    const Duration timeout = settings.timings.installerTimeout;
    Result<std::string> output = [&]() -> Result<std::string> {
        if (kind == ".exe") return runCommand(ctx, installer.path, {"/quiet", "/norestart"}, false, timeout, logger);
        // Windows Installer from System32 itself, never one found along PATH.
        std::string msiexec = TRY(platform::machine::SystemProgram({"msiexec.exe"}));
        return runCommand(ctx, msiexec, msiexecArguments(settings, installer.path), false, timeout, logger);
    }();
    if (!output) return errors::Wrap(output.error(), "Tailscale could not be installed: %w");
    return {};
}

}  // namespace kelvo::tailscale
