// The Tailscale Windows service through the service control manager: its state for the checks, and
// starting or restarting it so that a new installation or a changed policy takes effect.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "platform/services.h"
#include "tailscale/service.h"

namespace kelvo::tailscale {

// Tried in this order wherever the service is opened: installers of different ages use either name.
inline constexpr std::array<std::string_view, 2> kServiceNames{"Tailscale", "TailscaleService"};

struct ServiceInspection {
    bool running = false;
    bool stateAvailable = false;  // false where the manager refuses full access (the ordinary instance)
    std::string message;
};

// The service's state folded into flags and a message. Never fails.
[[nodiscard]] ServiceInspection inspectService(const logsafe::Logger& logger);

// The first service of kServiceNames that opens with full access; the last attempt's error otherwise.
[[nodiscard]] Result<platform::services::Service> openTailscaleService(const platform::services::Manager& manager);

// The service's state; a stopped service is asked to start and reported as start pending.
[[nodiscard]] Result<platform::services::State> startOrQueryService();

// Keeps starting or querying until the service runs; right after an installation the service may not
// even be registered yet, so failures only end the loop at the deadline.
[[nodiscard]] Error ensureService(const Context& ctx, const Settings& settings, const logsafe::Logger& logger);

// Logs the request and restarts the service.
[[nodiscard]] Error restartService(const Context& ctx, const Settings& settings, const logsafe::Logger& logger);
// Stops the service unless it is stopped, starts it and waits for it to run.
[[nodiscard]] Error restartTailscaleService(const Context& ctx, const Settings& settings, const logsafe::Logger& logger);

// Polls the service until it reaches wanted or the time-out passes.
[[nodiscard]] Error waitForServiceState(const Context& ctx, const platform::services::Service& service,
                                        platform::services::State wanted, Duration timeout, Duration poll);

}  // namespace kelvo::tailscale
