// The methods of Service: each checks what it needs and hands over to the operation of its concept.
#include "tailscale/service.h"

#include "config/config.h"
#include "tailscale/detection.h"
#include "tailscale/installer_run.h"
#include "tailscale/policy.h"
#include "tailscale/registration.h"
#include "tailscale/service_control.h"
#include "tailscale/status.h"

// Set by the build from KELVO_CFG_TailscalePublisher; empty accepts any publisher Windows trusts.
#ifndef KELVO_TAILSCALE_PUBLISHER
#define KELVO_TAILSCALE_PUBLISHER ""
#endif

namespace kelvo::tailscale {

namespace {
constexpr std::string_view kNotInstalled = "Tailscale is not installed";
}  // namespace

Settings Settings::FromBuild() {
    Settings settings;
    settings.headscaleURL = std::string(config::HeadscaleURL);
    settings.overlayCIDR = std::string(config::OverlayCIDR);
    settings.installerURL = std::string(config::TailscaleInstallerURL);
    settings.expectedPublisher = KELVO_TAILSCALE_PUBLISHER;
    return settings;
}

Service Service::New(const logsafe::Logger& logger) { return Service(logger, Settings::FromBuild()); }

Service Service::New(const logsafe::Logger& logger, Settings settings) { return Service(logger, std::move(settings)); }

Result<InstallationStatus> Service::InstallationCheck(const Context& ctx) const {
    Detection found = detect(ctx, settings_, logger_);
    return InstallationStatus{.Installed = found.installed, .Version = found.version, .Message = found.message};
}

Result<ConfigurationStatus> Service::ConfigurationCheck(const Context& ctx) const {
    InstallationStatus installation = TRY(InstallationCheck(ctx));
    if (!installation.Installed) return ConfigurationStatus{false, "Tailscale is not installed."};
    PolicyCheck policy = policyConfigured(settings_);
    return ConfigurationStatus{policy.configured, policy.message};
}

Result<Summary> Service::StatusCheck(const Context& ctx) const { return inspect(ctx, settings_, logger_); }

Result<Summary> Service::ConnectionCheck(const Context& ctx) const {
    Detection found = detect(ctx, settings_, logger_);
    if (!found.installed) return Fail(errors::New(std::string(kNotInstalled)));
    return readStatus(ctx, settings_, found.executable, logger_);
}

Result<installers::Completion> Service::Install(const Context& ctx,
                                                const installers::DownloadProgressReceiver& progress) const {
    return install(ctx, settings_, logger_, progress);
}

Error Service::ApplyConfiguration(const Context& ctx) const { return applyPolicy(ctx, settings_, logger_); }

Error Service::StartService(const Context& ctx) const { return ensureService(ctx, settings_, logger_); }

Error Service::RestartService(const Context& ctx) const { return restartService(ctx, settings_, logger_); }

Error Service::Login(const Context& ctx, const std::string& key) const {
    if (key.empty()) return errors::New("missing Headscale registration key");
    Detection found = detect(ctx, settings_, logger_);
    if (!found.installed) return errors::New(std::string(kNotInstalled));
    return login(ctx, settings_, found.executable, key, logger_);
}

Error Service::Logout(const Context& ctx) const {
    Detection found = detect(ctx, settings_, logger_);
    if (!found.installed) return errors::New(std::string(kNotInstalled));
    logout(ctx, settings_, found.executable, logger_);
    return {};
}

}  // namespace kelvo::tailscale
