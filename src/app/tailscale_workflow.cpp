// The overlay stage of the provisioning run: Tailscale checked, installed when missing, given the team's
// policy, restarted or started, registered afresh with the control server and awaited online. An
// installed client is never reinstalled, and one that already matches and is connected keeps its
// registration.
#include "app/app.h"
#include "app/live_progress.h"
#include "app/progress.h"

namespace kelvo::app {

namespace {

// One progress report: the state word, the heading, and the step it moves.
struct Report {
    AppState state;
    std::string_view message;
    std::string_view stepID;
    StepStatus status;
    std::string_view detail;
};

// The stage's fixed reports, in the order a fresh computer sees them.
constexpr Report kCheckStarted{state::TailscaleCheck, "Checking Tailscale", "tailscale_check", step::Running,
                               "Checking Tailscale installation"};
constexpr Report kDownloadStarted{state::TailscaleDownload, "Downloading Tailscale", "tailscale_install",
                                  step::Running, "Downloading and installing Tailscale"};
constexpr Report kInstalled{state::TailscaleInstall, "Tailscale installed", "tailscale_install", step::Done,
                            "Tailscale installed"};
constexpr Report kRestarting{state::TailscalePolicy, "Restarting Tailscale service", "tailscale_policy",
                             step::Running, "Waiting for Tailscale to restart"};
constexpr Report kPolicyApplied{state::TailscalePolicy, "Kelvo Tailscale configuration applied", "tailscale_policy",
                                step::Done, "Kelvo Tailscale configuration applied"};
constexpr Report kLogoutStarted{state::TailscaleLogout, "Refreshing old registration", "tailscale_logout",
                                step::Running, "Clearing any old Tailscale registration"};
constexpr Report kLoggedOut{state::TailscaleLogout, "Old registration cleared", "tailscale_logout", step::Done,
                            "Old registration cleared"};
constexpr Report kLoginStarted{state::TailscaleLogin, "Registering this computer", "tailscale_login", step::Running,
                               "Logging in with Kelvo security settings"};
constexpr Report kRegistered{state::TailscaleLogin, "Device registered", "tailscale_login", step::Done,
                             "Device registered"};
constexpr Report kWaitStarted{state::TailscaleVerify, "Waiting for the Kelvo network", "tailscale_verify",
                              step::Running, "Waiting for Tailscale to connect"};
constexpr Report kConnected{state::TailscaleVerify, "Kelvo network connected", "tailscale_verify", step::Done,
                            "Kelvo network connected"};

}  // namespace

Result<tailscale::Summary> App::configureTailscale(const Context& ctx, const std::string& headscaleKey) {
    if (!tailscale_) return Fail(errors::New("Tailscale is not ready"));
    const tailscale::Service& tailscale = *tailscale_;
    auto report = [this](const Report& r) { updateProgress(r.state, r.message, r.stepID, r.status, r.detail); };

    report(kCheckStarted);
    tailscale::InstallationStatus installation = TRY(tailscale.InstallationCheck(ctx));
    const bool installedAtStart = installation.Installed;
    updateProgress(state::TailscaleCheck, installation.Message, "tailscale_check", step::Done, installation.Message);

    if (installedAtStart) {
        updateProgress(state::TailscaleCheck, installation.Message, "tailscale_install", step::Skipped,
                       "Using existing Tailscale installation");
    } else {
        // The installer reads the login server from the policy, so it is written first.
        TRY(tailscale.ApplyConfiguration(ctx));
        report(kDownloadStarted);
        // The download's bytes replace the running step's detail until the installer has finished.
        installers::Completion completion =
            TRY(tailscale.Install(ctx, downloadDetailReceiver("Tailscale", [this](const std::string& detail) {
                setSnapshot([&](Snapshot& snapshot) {
                    snapshot.Progress = updateStep(snapshot.Progress, "tailscale_install", step::Running, detail);
                });
            })));
        noteInstallerCompletion("Tailscale", completion);
        report(kInstalled);
    }

    tailscale::ConfigurationStatus configuration = TRY(tailscale.ConfigurationCheck(ctx));
    if (installedAtStart && configuration.Configured) {
        skipExistingTailscaleConfiguration();
        Result<tailscale::Summary> connected = tailscale.ConnectionCheck(ctx);
        if (connected) {
            report(kConnected);
            return connected;
        }
        updateProgress(state::TailscalePolicy, "Refreshing Kelvo Tailscale configuration", "tailscale_policy",
                       step::Running, fmt::format("Existing registration is not connected: {}", connected.error()));
    }

    updateProgress(state::TailscalePolicy, "Applying Kelvo Tailscale configuration", "tailscale_policy", step::Running,
                   configuration.Message);
    if (!configuration.Configured) TRY(tailscale.ApplyConfiguration(ctx));
    if (installedAtStart) {
        report(kRestarting);
        TRY(tailscale.RestartService(ctx));
    } else {
        TRY(tailscale.StartService(ctx));
    }
    report(kPolicyApplied);

    report(kLogoutStarted);
    TRY(tailscale.Logout(ctx));
    report(kLoggedOut);

    report(kLoginStarted);
    TRY(tailscale.Login(ctx, headscaleKey));
    report(kRegistered);

    report(kWaitStarted);
    tailscale::Summary connected = TRY(tailscale.WaitForConnection(ctx, connectionWaitTimeout_));
    report(kConnected);
    return connected;
}

void App::skipExistingTailscaleConfiguration() {
    setSnapshot([](Snapshot& snapshot) {
        std::vector<ProgressStep> steps = snapshot.Progress;
        steps = updateStep(steps, "tailscale_policy", step::Skipped, "Kelvo Tailscale configuration already matches");
        steps = updateStep(steps, "tailscale_logout", step::Skipped, "Existing registration already matches");
        steps = updateStep(steps, "tailscale_login", step::Skipped, "Tailscale login already configured");
        snapshot.Progress = std::move(steps);
    });
}

}  // namespace kelvo::app
