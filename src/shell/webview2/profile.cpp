#include "shell/webview2/profile.h"

namespace kelvo::shell::webview2 {

std::string ProfileFolderFor(std::string_view profileFolder, bool elevated) {
    std::string folder(profileFolder);
    if (folder.empty() || !elevated) return folder;
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (folder.back() != '\\') folder += '\\';
    return folder + std::string(kElevatedProfileSubfolder);
}

}  // namespace kelvo::shell::webview2
