// The machine policy that ties the Tailscale client to the team's control server and hides the parts of
// its interface members do not need: the table, the check against the registry and the writer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "tailscale/service.h"

namespace kelvo::tailscale {

inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\Tailscale";

struct PolicyValue {
    std::string_view name;
    std::string data;
};

// The twelve REG_SZ values; "LoginURL" names the control server. The rows have no order.
[[nodiscard]] std::vector<PolicyValue> desiredPolicyValues(std::string_view headscaleURL);

struct PolicyCheck {
    bool configured = false;
    std::string message;
};

// Whether every value of the table is stored byte for byte (letter case counts). Never fails.
[[nodiscard]] PolicyCheck policyConfigured(const Settings& settings);

// Writes the table into HKLM, creating the key; other values of the key stay. The context is not
// consulted: the writes are quick and a half-written policy is worse than a late one.
[[nodiscard]] Error applyPolicy(const Context& ctx, const Settings& settings, const logsafe::Logger& logger);

}  // namespace kelvo::tailscale
