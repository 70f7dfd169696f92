#include "tailscale/service_control.h"

#include <optional>
#include <vector>

#include "core/poll_backoff.h"
#include "core/print_verbs.h"
#include "logsafe/logger.h"
#include "platform/process.h"

namespace kelvo::tailscale {

namespace services = platform::services;

namespace {
constexpr std::string_view kServiceNotChecked = "Tailscale service status could not be checked.";

// Service state waits ask often at first (a query costs next to nothing beside the second or so a
// service takes to start or stop) and never more than a tenth of the time waited so far too late.
constexpr Duration kFirstServicePause = std::chrono::milliseconds(10);
constexpr int kServicePauseGrowthPercent = 10;

std::vector<std::string> serviceNameList() { return {kServiceNames.begin(), kServiceNames.end()}; }

bool isPending(services::State state) {
    return state == services::State::StartPending || state == services::State::StopPending ||
           state == services::State::ContinuePending || state == services::State::PausePending;
}

// While the service is starting or stopping, its own program (tailscaled.exe) is at work and this
// process only waits: from the end of the first look that found it so (or asked for the change) to the
// start of the last look that still did, that time counts with the time of the programs the run
// started. The rest (the looks themselves, the pause after the last such look) stays this process's own.
class serviceAtWork {
public:
    serviceAtWork() = default;
    serviceAtWork(const serviceAtWork&) = delete;
    serviceAtWork& operator=(const serviceAtWork&) = delete;
    ~serviceAtWork() {
        if (first_) platform::process::CountProgramTime(*first_, last_);
    }
    void Seen(Clock::time_point lookStarted, Clock::time_point lookEnded) {
        if (!first_) first_ = lookEnded;
        last_ = lookStarted;
    }

private:
    std::optional<Clock::time_point> first_;
    Clock::time_point last_;
};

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

Result<services::State> startOrQueryService() {
    services::Manager manager = TRY(services::Connect(services::kManagerAllAccess));
    services::Service service = TRY(openTailscaleService(manager));
    services::Status status = TRY(service.Query());
    if (status.state != services::State::Stopped) return status.state;
    TRY(service.Start());
    return services::State::StartPending;
}

Error ensureService(const Context& ctx, const Settings& settings, const logsafe::Logger&) {
    const Clock::time_point deadline = Clock::now() + settings.timings.serviceStartDeadline;
    PollBackoff pauses(settings.timings.serviceStartPoll, kFirstServicePause, kServicePauseGrowthPercent);
    serviceAtWork starting;
    Error lastError;
    while (true) {
        const Clock::time_point looked = Clock::now();
        Result<services::State> state = startOrQueryService();
        if (state && *state == services::State::Running) return {};
        if (state && isPending(*state)) starting.Seen(looked, Clock::now());
        lastError = state ? Error() : state.error();
        if (Clock::now() >= deadline) break;
        if (Error ended = Sleep(ctx, pauses.Next())) return ended;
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
    PollBackoff pauses(poll, kFirstServicePause, kServicePauseGrowthPercent);
    serviceAtWork changing;
    while (true) {
        const Clock::time_point looked = Clock::now();
        services::Status status = TRY_WRAP(service.Query(), "unable to query Tailscale service state: %w");
        if (status.state == wanted) return {};
        if (isPending(status.state)) changing.Seen(looked, Clock::now());
        if (Clock::now() > deadline)
            return errors::Errorf("Tailscale service did not reach state {} before timeout", static_cast<uint32_t>(wanted));
        if (Error ended = Sleep(ctx, pauses.Next())) return ended;
    }
}

}  // namespace kelvo::tailscale
