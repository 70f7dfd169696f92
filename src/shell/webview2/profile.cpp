#include "shell/webview2/profile.h"

#include "core/windows_path.h"
#include "platform/machine_environment.h"

namespace kelvo::shell::webview2 {

Result<std::string> ProfileFolderFor(std::string_view profileFolder, bool elevated) {
    if (!elevated) return std::string(profileFolder);
    std::string folder = TRY_WRAP(platform::machine::ElevatedFolder(), "choose the elevated window's profile folder: %w");
    return winpath::Join({folder, kElevatedProfileFolderName});
}

}  // namespace kelvo::shell::webview2
