// Which web view profile folder this process uses. An elevated copy of the client (the one the
// administrator prompt starts) runs beside the ordinary one for a moment, and a browser profile in use by
// one process cannot be shared with another of different rights: the WebView2 runtime refuses it, and
// Edge hands the second window to the first process, which then ends. So the elevated copy keeps its
// profile in a folder of its own inside the application's profile folder, which the clean-up process
// removes together with the rest.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::shell::webview2 {

inline constexpr std::string_view kElevatedProfileSubfolder = "Elevated";

// profileFolder for an ordinary process, its "Elevated" subfolder for an elevated one; an empty folder
// (the shell's own temporary one) stays empty.
[[nodiscard]] std::string ProfileFolderFor(std::string_view profileFolder, bool elevated);

}  // namespace kelvo::shell::webview2
