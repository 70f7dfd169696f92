// Values that a build fixes for every user of one executable (members site, control server, installer
// sources, defaults) and the members-site URL builders. The values are compiled in by CMake from the
// KELVO_CFG_* cache variables; a build without them fails ValidateEmbedded at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::config {

// The thirteen build-time values, in the order a configuration file lists them.
struct Values {
    std::string_view ConfigurationSource;
    std::string_view AppVersion;
    std::string_view MembersBaseURL;
    std::string_view AuthCheckPath;
    std::string_view ConnectProvisionPath;
    std::string_view ConnectErrorPath;
    std::string_view SVNFoldersInfoURL;
    std::string_view HeadscaleURL;
    std::string_view OverlayCIDR;
    std::string_view TailscaleInstallerURL;
    std::string_view TortoiseSVNDownloadsURL;
    std::string_view DefaultDataFolder;
    std::string_view DefaultSVNRepositoryURL;
};

// The values compiled into this executable (empty strings in a build made without configuration).
[[nodiscard]] const Values& Embedded();

extern const std::string_view ConfigurationSource;
extern const std::string_view AppVersion;
extern const std::string_view MembersBaseURL;
extern const std::string_view AuthCheckPath;
extern const std::string_view ConnectProvisionPath;
extern const std::string_view ConnectErrorPath;
extern const std::string_view SVNFoldersInfoURL;
extern const std::string_view HeadscaleURL;
extern const std::string_view OverlayCIDR;
extern const std::string_view TailscaleInstallerURL;
extern const std::string_view TortoiseSVNDownloadsURL;
extern const std::string_view DefaultDataFolder;
extern const std::string_view DefaultSVNRepositoryURL;

// Refuses a build whose values were not set by the build, are empty or still example placeholders.
[[nodiscard]] Error ValidateEmbedded();
// The same checks on any set of values.
[[nodiscard]] Error Validate(const Values& values);

// base (white space and trailing "/" removed; MembersBaseURL when that leaves nothing) followed by
// path with exactly one leading "/" ensured. Nothing else is normalised.
[[nodiscard]] std::string BuildMembersURL(std::string_view base, std::string_view path);

// The members-site pages under base; no base or a blank one means MembersBaseURL.
[[nodiscard]] std::string AuthCheckURL(std::optional<std::string_view> base = std::nullopt);
[[nodiscard]] std::string ProvisionURL(std::optional<std::string_view> base = std::nullopt);
[[nodiscard]] std::string ErrorReportURL(std::optional<std::string_view> base = std::nullopt);

}  // namespace kelvo::config
