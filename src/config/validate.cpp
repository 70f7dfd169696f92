#include <array>
#include <utility>

#include "config/config.h"
#include "core/text.h"

namespace kelvo::config {

Error ValidateEmbedded() { return Validate(Embedded()); }

Error Validate(const Values& values) {
    if (values.ConfigurationSource != "embedded")
        return errors::New("this executable was built without embedded configuration; run .compiling\\build-windows.ps1");

    // The three paths are fixed by the members site's software, so a team never has to set them.
    const std::array<std::pair<std::string_view, std::string_view>, 9> required{{
        {"AppVersion", values.AppVersion},
        {"MembersBaseURL", values.MembersBaseURL},
        {"SVNFoldersInfoURL", values.SVNFoldersInfoURL},
        {"HeadscaleURL", values.HeadscaleURL},
        {"OverlayCIDR", values.OverlayCIDR},
        {"TailscaleInstallerURL", values.TailscaleInstallerURL},
        {"TortoiseSVNDownloadsURL", values.TortoiseSVNDownloadsURL},
        {"DefaultDataFolder", values.DefaultDataFolder},
        {"DefaultSVNRepositoryURL", values.DefaultSVNRepositoryURL},
    }};
    for (const auto& [name, value] : required) {
        if (text::TrimSpace(value).empty())
            return errors::Errorf("embedded configuration value {} is empty", name);
        if (text::ToLower(value).find("example.com") != std::string::npos)
            return errors::Errorf("embedded configuration value {} still contains an example placeholder", name);
    }
    return {};
}

}  // namespace kelvo::config
