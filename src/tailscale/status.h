// What the running client says about itself (`status --json`) and whether that means this computer is
// on the team's overlay network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "tailscale/service.h"

namespace kelvo::tailscale {

// True when any entry parses as an address inside overlayCIDR; unparsable entries are skipped and an
// unparsable range matches nothing.
[[nodiscard]] bool hasKelvoIP(std::string_view overlayCIDR, const std::vector<std::string>& addresses);

// The connected summary, or why the client is not connected (backend state, offline, no overlay address).
[[nodiscard]] Result<Summary> readStatus(const Context& ctx, const Settings& settings, const std::string& executable,
                                         const logsafe::Logger& logger);

// The whole picture for the window: installation, policy, status and service. Never fails.
[[nodiscard]] Summary inspect(const Context& ctx, const Settings& settings, const logsafe::Logger& logger);

}  // namespace kelvo::tailscale
