#include "tailscale/service_control.h"

#include <vector>

#include "core/print_verbs.h"
#include "logsafe/logger.h"

namespace kelvo::tailscale {

namespace services = platform::services;

namespace {
constexpr std::string_view kServiceNotChecked = "Tailscale service status could not be checked.";

std::vector<std::string> serviceNameList() { return {kServiceNames.begin(), kServiceNames.end()}; }
}  // namespace

ServiceInspection inspectService(const logsafe::Logger& logger) {
    Result<services::Manager> manager = services::Connect(services::kManagerAllAccess);
    if (!manager) {
        logger.Debugf("tailscale service manager connect failed: {}", manager.error());
        return {false, false, std::string(kServiceNotChecked)};
    }
    Error lastError;
    for (std::string_view name : kServiceNames) {
        Result<services::Service> service = manager->Open(name, services::kServiceAllAccess);
        if (!service) {
            lastError = service.error();
            continue;
        }
        Result<services::Status> status = service->Query();
        if (!status) {
            logger.Debugf("tailscale service query failed name={} error={}", name, status.error());
            return {false, false, std::string(kServiceNotChecked)};
        }
        if (status->state == services::State::Running) return {true, true, "Tailscale service is running."};
        return {false, true, "Tailscale service needs to be started."};
    }
    logger.Debugf("tailscale service not found names={} last_error={}", text::QuoteList(serviceNameList()),
                       lastError);
    return {false, false, "Tailscale service is not installed."};
}

Result<services::Service> openTailscaleService(const services::Manager& manager) {
    Error lastError;
    for (std::string_view name : kServiceNames) {
        Result<services::Service> service = manager.Open(name, services::kServiceAllAccess);
        if (service) return service;
        lastError = service.error();
    }
    return Fail(lastError);
}

Result<bool> startOrQueryService() {
    services::Manager manager = TRY(services::Connect(services::kManagerAllAccess));
    services::Service service = TRY(openTailscaleService(manager));
    services::Status status = TRY(service.Query());
    switch (status.state) {
        case services::State::Running: return true;
        case services::State::Stopped: TRY(service.Start()); return false;
        default: return false;
    }
}

Error ensureService(const Context& ctx, const Settings& settings, const logsafe::Logger&) {
    const Clock::time_point deadline = Clock::now() + settings.timings.serviceStartDeadline;
    Error lastError;
    while (true) {
        Result<bool> running = startOrQueryService();
        if (running && *running) return {};
        lastError = running ? Error() : running.error();
        if (Clock::now() >= deadline) break;
        if (Error ended = Sleep(ctx, settings.timings.serviceStartPoll)) return ended;
    }
    if (lastError) return errors::Wrap(lastError, "Tailscale was installed, but its service could not be started: %w");
    return errors::New("Tailscale was installed, but its service did not become ready.");
}

Error restartService(const Context& ctx, const Settings& settings, const logsafe::Logger& logger) {
    logger.Infof("tailscale restart requested for existing installation");
    return restartTailscaleService(ctx, settings, logger);
}

Error restartTailscaleService(const Context& ctx, const Settings& settings, const logsafe::Logger& logger) {
    const Timings& timings = settings.timings;
    services::Manager manager =
        TRY_WRAP(services::Connect(services::kManagerAllAccess), "unable to connect to Windows service manager: %w");
    services::Service service = TRY(openTailscaleService(manager));
    services::Status status = TRY_WRAP(service.Query(), "unable to query Tailscale service: %w");
    if (status.state != services::State::Stopped) {
        logger.Infof("stopping tailscale service name={}", service.Name());
        TRY_WRAP(service.Stop(), "unable to stop Tailscale service: %w");
        TRY(waitForServiceState(ctx, service, services::State::Stopped, timings.serviceStateTimeout,
                                timings.serviceStatePoll));
    }
    logger.Infof("starting tailscale service name={}", service.Name());
    TRY_WRAP(service.Start(), "unable to start Tailscale service: %w");
    TRY(waitForServiceState(ctx, service, services::State::Running, timings.serviceStateTimeout,
                            timings.serviceStatePoll));
    logger.Infof("tailscale service restarted name={}", service.Name());
    return {};
}

Error waitForServiceState(const Context& ctx, const services::Service& service, services::State wanted,
                          Duration timeout, Duration poll) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        services::Status status = TRY_WRAP(service.Query(), "unable to query Tailscale service state: %w");
        if (status.state == wanted) return {};
        if (Clock::now() > deadline)
            return errors::Errorf("Tailscale service did not reach state {} before timeout", static_cast<uint32_t>(wanted));
        if (Error ended = Sleep(ctx, poll)) return ended;
    }
}

}  // namespace kelvo::tailscale
