// Normalisation and validation of the runtime settings (members site, provisioning exchange, SVN
// repository) and of the data folder, and their defaults from the build.
#pragma once

#include <string>
#include <string_view>

#include "app/runtime_settings.h"
#include "core/error.h"

namespace kelvo::app {

// The members site the client was once pointed at for testing; saved settings that still name it are
// moved to the build's site on load.
inline constexpr std::string_view kRetiredTestMembersBaseURL = "https://members-test.orvale-kelvo.org";
// The data folder of older releases, replaced by the build's default wherever a folder is normalised.
inline constexpr std::string_view kLegacyDataFolder = "C:\\Kelvorn\\current";

// The build's members site normalised, its provisioning exchange and the build's SVN repository.
[[nodiscard]] RuntimeSettings defaultRuntimeSettings();
[[nodiscard]] std::string defaultDataFolder();

// White space and trailing "/" removed; blank gives the build's base; "http://" is added to a bare
// localhost / 127.0.0.1 address and "https://" to any other text without "://".
[[nodiscard]] std::string normalizeMembersBaseURL(std::string_view text);
// As above, keeping trailing "/"; blank gives the build's base followed by "/connect_app/".
[[nodiscard]] std::string normalizeProvisioningURL(std::string_view text);
// normalizeMembersBaseURL, with the retired test site replaced by the build's base.
[[nodiscard]] std::string normalizeSavedMembersBaseURL(std::string_view text);

// "members base URL must be a valid URL" / "... must use http or https".
[[nodiscard]] Error validateMembersBaseURL(std::string_view text);
[[nodiscard]] Error validateProvisioningURL(std::string_view text);

// Blank (the build's repository applies) or an http/https URL with a host; anything else is refused
// on every way a repository URL comes in (settings file, hand-off, members site, administrator panel):
// svn would start a tunnel program for "svn+NAME://".
[[nodiscard]] Error validateSVNRepositoryURL(std::string_view text);

// The folder cleaned as a Windows path; blank or the legacy folder give the build's default.
[[nodiscard]] std::string normalizeFolder(std::string_view text);
// The deepest existing folder on the way up from normalizeFolder(text); "" when none exists.
[[nodiscard]] std::string existingDirectory(std::string_view text);

}  // namespace kelvo::app
