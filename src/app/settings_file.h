// The settings file: <LOCALAPPDATA>\OrvaleKelvoConnect\settings.json, read once at start and written
// when an administrator saves settings. A missing, unreadable or malformed file means the defaults.
#pragma once

#include <string>
#include <string_view>

#include "app/runtime_settings.h"
#include "core/result.h"

namespace kelvo::app {

struct PersistedSettings {
    RuntimeSettings settings;
    std::string dataFolder;
};

// Location of the settings file; an error when neither LOCALAPPDATA nor APPDATA is set.
[[nodiscard]] Result<std::string> adminSettingsPath();

// The saved settings with every missing or blank value taken from the build's defaults; never fails.
[[nodiscard]] PersistedSettings loadPersistedAdminSettings();

// Normalises the four values and replaces the whole file with them.
[[nodiscard]] Error persistAdminSettings(std::string_view membersBaseURL, std::string_view provisioningURL,
                                         std::string_view svnRepositoryURL, std::string_view dataFolder);

// The settings a file's content holds (the defaults for anything unreadable), and the content written
// for four values after normalising them.
[[nodiscard]] PersistedSettings decodeSettingsFile(std::string_view content);
[[nodiscard]] std::string encodeSettingsFile(std::string_view membersBaseURL, std::string_view provisioningURL,
                                             std::string_view svnRepositoryURL, std::string_view dataFolder);

// The same two operations on a settings file at an explicit path.
[[nodiscard]] PersistedSettings loadSettingsFile(std::string_view path);
[[nodiscard]] Error writeSettingsFile(std::string_view path, std::string_view membersBaseURL,
                                      std::string_view provisioningURL, std::string_view svnRepositoryURL,
                                      std::string_view dataFolder);

}  // namespace kelvo::app
