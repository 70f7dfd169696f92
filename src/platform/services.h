// The Windows service control manager: connect with an access mask, open, query, start, stop, create
// and delete services. Used by the Tailscale service handling, the installer fakes and tests. Failures
// carry the Windows code: 5 access denied, 1056 already running, 1060 no such service, 1061 cannot
// accept the control now, 1062 not active, 1072 marked for deletion, 1073 already exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"

namespace kelvo::platform::services {

// Access masks, with the values of winsvc.h.
inline constexpr uint32_t kManagerConnect = 0x0001;        // SC_MANAGER_CONNECT
inline constexpr uint32_t kManagerCreateService = 0x0002;  // SC_MANAGER_CREATE_SERVICE
inline constexpr uint32_t kManagerEnumerate = 0x0004;      // SC_MANAGER_ENUMERATE_SERVICE
inline constexpr uint32_t kManagerAllAccess = 0xF003F;     // SC_MANAGER_ALL_ACCESS
inline constexpr uint32_t kServiceQueryConfig = 0x0001;    // SERVICE_QUERY_CONFIG
inline constexpr uint32_t kServiceQueryStatus = 0x0004;    // SERVICE_QUERY_STATUS
inline constexpr uint32_t kServiceStart = 0x0010;          // SERVICE_START
inline constexpr uint32_t kServiceStop = 0x0020;           // SERVICE_STOP
inline constexpr uint32_t kServiceDelete = 0x10000;        // DELETE
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;     // SERVICE_ALL_ACCESS

// The Windows service states (SERVICE_STOPPED .. SERVICE_PAUSED).
enum class State : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};
// "stopped", "start pending", "stop pending", "running", "continue pending", "pause pending", "paused".
std::string_view StateName(State state);

struct Status {
    State state = State::Stopped;
    uint32_t processId = 0;     // 0 unless running or pending
    uint32_t win32ExitCode = 0; // why the service last stopped (0 = normal; 1067 process ended, ...)
};

enum class StartType : uint32_t { Auto = 2, Demand = 3, Disabled = 4 };

struct ServiceConfig {
    std::string name;         // the key name ("Tailscale")
    std::string displayName;  // empty: same as name
    std::string binaryPath;   // Windows command line of the service program (quoted path + arguments)
    StartType startType = StartType::Demand;
};

// An open service handle, closed when destroyed. Move-only.
class [[nodiscard]] Service {
public:
    Service();
    ~Service();
    Service(Service&&) noexcept;
    Service& operator=(Service&&) noexcept;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& Name() const;
    // Needs kServiceQueryStatus.
    [[nodiscard]] Result<Status> Query() const;
    // StartService without arguments; needs kServiceStart. Running or pending: 1056.
    [[nodiscard]] Error Start();
    // SERVICE_CONTROL_STOP; needs kServiceStop. Returns the status after the control was accepted.
    // Stopped: 1062; start pending: 1061.
    [[nodiscard]] Result<Status> Stop();
    // DeleteService; needs kServiceDelete. A running service is removed once it has stopped.
    [[nodiscard]] Error Delete();

    bool IsOpen() const;
    void Close();

    struct Impl;
    explicit Service(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// A connection to the local service control manager, closed when destroyed. Move-only.
class [[nodiscard]] Manager {
public:
    Manager();
    ~Manager();
    Manager(Manager&&) noexcept;
    Manager& operator=(Manager&&) noexcept;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // OpenService by key name (letter case ignored). Unknown: 1060; access refused: 5.
    [[nodiscard]] Result<Service> Open(std::string_view name, uint32_t access) const;
    // CreateService (own process, demand/auto/disabled start); needs kManagerCreateService.
    // Existing name: 1073.
    [[nodiscard]] Result<Service> Create(const ServiceConfig& config, uint32_t access) const;

    bool IsOpen() const;
    void Close();

    struct Impl;
    explicit Manager(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// OpenSCManager on the local computer. A non-elevated process is refused anything beyond connect,
// enumerate and query (5), as Windows does for SC_MANAGER_ALL_ACCESS.
[[nodiscard]] Result<Manager> Connect(uint32_t access);

// Queries every pollInterval until the service reaches wanted. Ends with the query's error, the
// context's error, or ERROR_SERVICE_REQUEST_TIMEOUT (1053) wrapped in "service NAME did not reach state
// N within Ss: ..." when timeout passes first.
[[nodiscard]] Error WaitForState(const Context& ctx, const Service& service, State wanted, Duration timeout,
                                 Duration pollInterval = std::chrono::milliseconds(250));

}  // namespace kelvo::platform::services
