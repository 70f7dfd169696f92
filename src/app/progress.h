// The ten-step progress list of the provisioning pipeline and the copy-on-write step update. Lists in
// the snapshot are never changed in place, so a snapshot copy stays valid after the lock is released.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/snapshot.h"
#include "app/state.h"

namespace kelvo::app {

struct StepDefinition {
    std::string_view ID;
    std::string_view Label;
};

inline constexpr StepDefinition kProgressSteps[] = {
    {"signing_trust", "Trusting Orvale Kelvo app updates"},
    {"tailscale_check", "Checking Tailscale"},
    {"tailscale_install", "Installing Tailscale if needed"},
    {"tailscale_policy", "Applying Kelvo security policy"},
    {"tailscale_logout", "Refreshing device registration"},
    {"tailscale_login", "Registering this computer"},
    {"tailscale_verify", "Verifying secure connection"},
    {"svn_check", "Checking SVN client"},
    {"svn_install", "Installing SVN client if needed"},
    {"svn_sync", "Configuring Kelvo data folder"},
};

// A fresh list of the ten steps, each "pending" with no detail.
[[nodiscard]] std::vector<ProgressStep> defaultSteps();

// A copy of steps with the first step of that ID set to status (and to detail when one is given; an
// explicit empty detail clears it). An unknown ID gives an unchanged copy.
[[nodiscard]] std::vector<ProgressStep> updateStep(const std::vector<ProgressStep>& steps, std::string_view id,
                                                   StepStatus status,
                                                   std::optional<std::string_view> detail = std::nullopt);

}  // namespace kelvo::app
