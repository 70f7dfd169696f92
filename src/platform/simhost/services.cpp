// The service control manager of the simulated host. services.json holds every service:
//   {"services": {"Tailscale": {"display_name": "Tailscale", "binary_path": "\"C:\\...\\tailscaled.exe\"",
//     "start_type": "demand", "state": "running", "since_ms": 1765878000000, "pid": 4242, "exit_code": 0,
//     "start_delay_ms": 1000, "stop_delay_ms": 500, "start_error": 0, "start_failure_exit_code": 0,
//     "marked_for_delete": false}}}
// "state" is the state entered at "since_ms" (Unix time in milliseconds). Pending phases end by the clock:
// a query computes the current state from the timestamps, so no process has to drive the transitions and
// readers never write. Every change happens under the host file's exclusive lock.
#include "platform/services.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <random>

#include "core/text.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::services {

namespace {

using nlohmann::json;

constexpr std::string_view kServicesFile = "services.json";
constexpr int64_t kDefaultStartDelayMs = 1000;
constexpr int64_t kDefaultStopDelayMs = 500;

constexpr uint32_t kReadControl = 0x20000;
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kManagerQueryLockStatus = 0x0010;
constexpr uint32_t kServiceEnumerateDependents = 0x0008;
constexpr uint32_t kServiceInterrogate = 0x0080;
constexpr uint32_t kServiceUserDefinedControl = 0x0100;
constexpr uint32_t kServicePauseContinue = 0x0040;

// What Windows grants an ordinary (non-elevated) user: connect and look, never change.
constexpr uint32_t kManagerUserAccess = kManagerConnect | kManagerEnumerate | kManagerQueryLockStatus | kReadControl;
constexpr uint32_t kServiceUserAccess = kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents |
                                        kServiceInterrogate | kServiceUserDefinedControl | kReadControl;

uint32_t MapManagerAccess(uint32_t access) {
    if (access & kGenericAll) access |= kManagerAllAccess;
    if (access & kGenericRead) access |= kManagerEnumerate | kManagerQueryLockStatus | kReadControl;
    if (access & kGenericExecute) access |= kManagerConnect;
    return access & ~(kGenericAll | kGenericRead | kGenericExecute);
}

uint32_t MapServiceAccess(uint32_t access) {
    if (access & kGenericAll) access |= kServiceAllAccess;
    if (access & kGenericRead)
        access |= kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate | kServiceEnumerateDependents |
                  kReadControl;
    if (access & kGenericExecute) access |= kServiceStart | kServiceStop | kServicePauseContinue | kServiceUserDefinedControl;
    return access & ~(kGenericAll | kGenericRead | kGenericExecute);
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct StateWord {
    State state;
    std::string_view word;
};
constexpr StateWord kStateWords[] = {
    {State::Stopped, "stopped"},
    {State::StartPending, "start_pending"},
    {State::StopPending, "stop_pending"},
    {State::Running, "running"},
    {State::ContinuePending, "continue_pending"},
    {State::PausePending, "pause_pending"},
    {State::Paused, "paused"},
};

std::string_view WordOf(State state) {
    for (const auto& entry : kStateWords)
        if (entry.state == state) return entry.word;
    return "stopped";
}

std::optional<State> StateOf(const json& entry) {
    if (!entry.contains("state")) return State::Stopped;
    if (!entry["state"].is_string()) return std::nullopt;
    std::string word = entry["state"].get<std::string>();
    for (const auto& known : kStateWords)
        if (known.word == word) return known.state;
    return std::nullopt;
}

int64_t NumberOr(const json& entry, const char* name, int64_t fallback) {
    if (entry.contains(name) && entry[name].is_number_integer()) return entry[name].get<int64_t>();
    return fallback;
}

// The state a service is in now, with the moment it entered it.
struct Phase {
    State state = State::Stopped;
    int64_t sinceMs = 0;
    uint32_t processId = 0;
    uint32_t exitCode = 0;
};

Result<Phase> CurrentPhase(const json& entry, int64_t nowMs) {
    auto stored = StateOf(entry);
    if (!stored) return Fail(errors::Wrap(WinError(kErrorInvalidData), "simulated service has an unknown state: %w"));
    Phase phase{*stored, NumberOr(entry, "since_ms", 0), static_cast<uint32_t>(NumberOr(entry, "pid", 0)),
                static_cast<uint32_t>(NumberOr(entry, "exit_code", 0))};
    if (phase.state == State::StartPending) {
        int64_t readyAt = phase.sinceMs + NumberOr(entry, "start_delay_ms", kDefaultStartDelayMs);
        if (nowMs >= readyAt) {
            int64_t failure = NumberOr(entry, "start_failure_exit_code", 0);
            phase = failure != 0 ? Phase{State::Stopped, readyAt, 0, static_cast<uint32_t>(failure)}
                                 : Phase{State::Running, readyAt, phase.processId, 0};
        }
    } else if (phase.state == State::StopPending) {
        int64_t stoppedAt = phase.sinceMs + NumberOr(entry, "stop_delay_ms", kDefaultStopDelayMs);
        if (nowMs >= stoppedAt) phase = Phase{State::Stopped, stoppedAt, 0, 0};
    }
    if (phase.state == State::Stopped) phase.processId = 0;
    return phase;
}

void StorePhase(json& entry, const Phase& phase) {
    entry["state"] = std::string(WordOf(phase.state));
    entry["since_ms"] = phase.sinceMs;
    entry["pid"] = phase.processId;
    entry["exit_code"] = phase.exitCode;
}

// A deleted service lingers until it has stopped, as on Windows; after that it is gone.
bool Gone(const json& entry, int64_t nowMs) {
    if (!entry.value("marked_for_delete", false)) return false;
    auto phase = CurrentPhase(entry, nowMs);
    return !phase || phase->state == State::Stopped;
}

json* ServicesOf(json& doc, bool create) {
    if (!doc.is_object()) {
        if (!create) return nullptr;
        doc = json::object();
    }
    if (!doc.contains("services") || !doc["services"].is_object()) {
        if (!create) return nullptr;
        doc["services"] = json::object();
    }
    return &doc["services"];
}

json::iterator FindService(json& services, std::string_view name) {
    std::string wanted = text::ToLowerASCII(name);
    for (auto it = services.begin(); it != services.end(); ++it)
        if (text::ToLowerASCII(it.key()) == wanted) return it;
    return services.end();
}

// Runs change on the live entry of the named service under the exclusive lock.
Error UpdateService(std::string_view name, const std::function<Error(json& entry, int64_t nowMs)>& change) {
    return simhost::UpdateHostFile(kServicesFile, [&](json& doc) -> Error {
        json* services = ServicesOf(doc, false);
        int64_t now = NowMs();
        if (services == nullptr) return WinError(kErrorServiceDoesNotExist);
        auto it = FindService(*services, name);
        if (it == services->end() || Gone(*it, now)) return WinError(kErrorServiceDoesNotExist);
        return change(*it, now);
    });
}

uint32_t NewProcessId() {
    static std::atomic<uint32_t> next{[] {
        std::random_device random;
        return 1000u + random() % 30000u;
    }()};
    return (next.fetch_add(4) % 60000u) + 1000u;  // Windows process ids are multiples of four
}

}  // namespace

struct Service::Impl {
    std::string name;
    uint32_t access = 0;
};

struct Manager::Impl {
    uint32_t access = 0;
};

Service::Service() = default;
Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::~Service() = default;
Service::Service(Service&&) noexcept = default;
Service& Service::operator=(Service&&) noexcept = default;
bool Service::IsOpen() const { return impl_ != nullptr; }
void Service::Close() { impl_.reset(); }

const std::string& Service::Name() const {
    static const std::string kNone;
    return impl_ ? impl_->name : kNone;
}

Result<Status> Service::Query() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    if (!(impl_->access & kServiceQueryStatus)) return Fail(WinError(kErrorAccessDenied));
    json doc = TRY(simhost::ReadHostFile(kServicesFile));
    json* services = ServicesOf(doc, false);
    int64_t now = NowMs();
    if (services == nullptr) return Fail(WinError(kErrorServiceDoesNotExist));
    auto it = FindService(*services, impl_->name);
    if (it == services->end() || Gone(*it, now)) return Fail(WinError(kErrorServiceDoesNotExist));
    Phase phase = TRY(CurrentPhase(*it, now));
    return Status{phase.state, phase.processId, phase.exitCode};
}

Error Service::Start() {
    if (!impl_) return WinError(kErrorInvalidHandle);
    if (!(impl_->access & kServiceStart)) return WinError(kErrorAccessDenied);
    return UpdateService(impl_->name, [](json& entry, int64_t now) -> Error {
        if (entry.value("marked_for_delete", false)) return WinError(kErrorServiceMarkedForDelete);
        if (entry.value("start_type", "demand") == "disabled") return WinError(kErrorServiceDisabled);
        Phase phase = TRY(CurrentPhase(entry, now));
        if (phase.state != State::Stopped) return WinError(kErrorServiceAlreadyRunning);
        if (int64_t refused = NumberOr(entry, "start_error", 0); refused != 0)
            return WinError(static_cast<uint32_t>(refused));
        StorePhase(entry, Phase{State::StartPending, now, NewProcessId(), 0});
        return Error();
    });
}

Result<Status> Service::Stop() {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    if (!(impl_->access & kServiceStop)) return Fail(WinError(kErrorAccessDenied));
    Status after;
    TRY(UpdateService(impl_->name, [&](json& entry, int64_t now) -> Error {
        Phase phase = TRY(CurrentPhase(entry, now));
        switch (phase.state) {
            case State::Stopped: return WinError(kErrorServiceNotActive);
            // A service still starting, or already stopping, does not take controls yet.
            case State::StartPending:
            case State::StopPending: return WinError(kErrorServiceCannotAcceptCtrl);
            default: break;
        }
        Phase stopping{State::StopPending, now, phase.processId, 0};
        StorePhase(entry, stopping);
        Phase reported = TRY(CurrentPhase(entry, now));  // a zero stop delay stops at once
        after = Status{reported.state, reported.processId, reported.exitCode};
        return Error();
    }));
    return after;
}

Error Service::Delete() {
    if (!impl_) return WinError(kErrorInvalidHandle);
    if (!(impl_->access & kServiceDelete)) return WinError(kErrorAccessDenied);
    return simhost::UpdateHostFile(kServicesFile, [&](json& doc) -> Error {
        json* services = ServicesOf(doc, false);
        int64_t now = NowMs();
        if (services == nullptr) return WinError(kErrorServiceDoesNotExist);
        auto it = FindService(*services, impl_->name);
        if (it == services->end() || Gone(*it, now)) return WinError(kErrorServiceDoesNotExist);
        if (it->value("marked_for_delete", false)) return WinError(kErrorServiceMarkedForDelete);
        Phase phase = TRY(CurrentPhase(*it, now));
        if (phase.state == State::Stopped) services->erase(it);
        else (*it)["marked_for_delete"] = true;
        return Error();
    });
}

Manager::Manager() = default;
Manager::Manager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Manager::~Manager() = default;
Manager::Manager(Manager&&) noexcept = default;
Manager& Manager::operator=(Manager&&) noexcept = default;
bool Manager::IsOpen() const { return impl_ != nullptr; }
void Manager::Close() { impl_.reset(); }

Result<Service> Manager::Open(std::string_view name, uint32_t access) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    if (!(impl_->access & kManagerConnect)) return Fail(WinError(kErrorAccessDenied));
    if (name.empty()) return Fail(WinError(kErrorInvalidParameter));
    json doc = TRY(simhost::ReadHostFile(kServicesFile));
    json* services = ServicesOf(doc, false);
    if (services == nullptr) return Fail(WinError(kErrorServiceDoesNotExist));
    auto it = FindService(*services, name);
    if (it == services->end() || Gone(*it, NowMs())) return Fail(WinError(kErrorServiceDoesNotExist));
    uint32_t granted = MapServiceAccess(access);
    if (!simhost::ProcessIsElevated() && (granted & ~kServiceUserAccess) != 0) return Fail(WinError(kErrorAccessDenied));
    return Service(std::make_unique<Service::Impl>(Service::Impl{it.key(), granted}));
}

Result<Service> Manager::Create(const ServiceConfig& config, uint32_t access) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    if (!(impl_->access & kManagerCreateService)) return Fail(WinError(kErrorAccessDenied));
    if (config.name.empty() || config.name.find_first_of("/\\") != std::string::npos || config.binaryPath.empty())
        return Fail(WinError(kErrorInvalidParameter));
    const char* startType = config.startType == StartType::Auto       ? "auto"
                            : config.startType == StartType::Disabled ? "disabled"
                                                                      : "demand";
    TRY(simhost::UpdateHostFile(kServicesFile, [&](json& doc) -> Error {
        json* services = ServicesOf(doc, true);
        int64_t now = NowMs();
        auto it = FindService(*services, config.name);
        if (it != services->end()) {
            if (!it->value("marked_for_delete", false)) return WinError(kErrorServiceExists);
            if (!Gone(*it, now)) return WinError(kErrorServiceMarkedForDelete);
            services->erase(it);
        }
        (*services)[config.name] = json{
            {"display_name", config.displayName.empty() ? config.name : config.displayName},
            {"binary_path", config.binaryPath},
            {"start_type", startType},
            {"state", "stopped"},
            {"since_ms", now},
            {"pid", 0},
            {"exit_code", 0},
            {"start_delay_ms", kDefaultStartDelayMs},
            {"stop_delay_ms", kDefaultStopDelayMs},
        };
        return Error();
    }));
    return Service(std::make_unique<Service::Impl>(Service::Impl{config.name, MapServiceAccess(access)}));
}

Result<Manager> Connect(uint32_t access) {
    TRY(simhost::Root());
    uint32_t granted = MapManagerAccess(access) | kManagerConnect;
    if (!simhost::ProcessIsElevated() && (granted & ~kManagerUserAccess) != 0) return Fail(WinError(kErrorAccessDenied));
    return Manager(std::make_unique<Manager::Impl>(Manager::Impl{granted}));
}

}  // namespace kelvo::platform::services
