#include "tailscale/policy.h"

#include <array>

#include "logsafe/logger.h"
#include "platform/registry.h"

namespace kelvo::tailscale {

namespace {

using platform::registry::Access;
using platform::registry::View;

struct FixedPolicyValue {
    std::string_view name;
    std::string_view data;
};

constexpr std::array<FixedPolicyValue, 11> kFixedPolicyValues{{
    {"AllowIncomingConnections", "never"},
    {"AdvertiseExitNode", "never"},
    {"UseTailscaleDNSSettings", "never"},
    {"UseTailscaleSubnets", "never"},
    {"UnattendedMode", "always"},
    {"AdminConsole", "hide"},
    {"NetworkDevices", "hide"},
    {"ExitNodesPicker", "hide"},
    {"OnboardingFlow", "hide"},
    {"PreferencesMenu", "hide"},
    {"TestMenu", "hide"},
}};
constexpr std::string_view kLoginURLValue = "LoginURL";

constexpr std::string_view kPolicyNeedsApplying = "Kelvo Tailscale settings need to be applied.";
constexpr std::string_view kPolicyMatches = "Kelvo Tailscale settings already match.";

}  // namespace

std::vector<PolicyValue> desiredPolicyValues(std::string_view headscaleURL) {
    std::vector<PolicyValue> values;
    values.reserve(kFixedPolicyValues.size() + 1);
    for (const FixedPolicyValue& fixed : kFixedPolicyValues) values.push_back({fixed.name, std::string(fixed.data)});
    values.push_back({kLoginURLValue, std::string(headscaleURL)});
    return values;
}

PolicyCheck policyConfigured(const Settings& settings) {
    const PolicyCheck needsApplying{false, std::string(kPolicyNeedsApplying)};
    Result<platform::registry::Key> key = platform::registry::OpenKey(kPolicyKey, View::Default, Access::Read);
    if (!key) return needsApplying;
    for (const PolicyValue& wanted : desiredPolicyValues(settings.headscaleURL)) {
        Result<platform::registry::StringValue> stored = key->ReadString(wanted.name);
        if (!stored || stored->data != wanted.data) return needsApplying;
    }
    return {true, std::string(kPolicyMatches)};
}

Error applyPolicy(const Context&, const Settings& settings, const logsafe::Logger& logger) {
    Result<platform::registry::Key> key = platform::registry::CreateKey(kPolicyKey, View::Default);
    if (!key)
        return errors::Wrap(key.error(), "administrator permission is required to write Tailscale policy: %w");
    for (const PolicyValue& value : desiredPolicyValues(settings.headscaleURL)) {
        if (Error err = key->WriteString(value.name, value.data))
            return errors::Wrap(err, "unable to write Tailscale policy {}: %w", value.name);
    }
    key->Close();
    logger.Infof("tailscale policy written login_url={} dns=never subnets=never incoming=never unattended=always",
                      settings.headscaleURL);
    return {};
}

}  // namespace kelvo::tailscale
