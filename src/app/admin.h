// The hidden administrator panel's operations on App (admin.cpp), its table of single setup steps
// (admin_actions.cpp) and the page's bindings (admin_bindings.cpp). Texts the panel and the log show
// are here when more than one place needs them.
#pragma once

#include <chrono>
#include <string_view>

namespace kelvo::app {

inline constexpr std::string_view kRuntimeSettingsUpdated = "Runtime settings updated.";
inline constexpr std::string_view kManualProvisioningLoaded = "Manual provisioning data loaded.";
inline constexpr std::string_view kSettingsNotSaved = "Runtime settings could not be saved: ";

}  // namespace kelvo::app
