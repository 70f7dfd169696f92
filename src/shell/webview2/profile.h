// Which web view profile folder this process uses. An elevated copy of the client (the one the
// administrator prompt starts) runs beside the ordinary one for a moment, and a browser profile in use by
// one process cannot be shared with another of different rights: the WebView2 runtime refuses it, and
// Edge hands the second window to the first process, which then ends. So the elevated copy keeps its
// profile in a folder of its own inside the application's profile folder; the ordinary instance's
// clean-up leaves that folder to the elevated copy's own clean-up.
#pragma once

#include <string>
#include <string_view>

#include "closingprocedures/webview_cleanup.h"

namespace kelvo::shell::webview2 {

using closingprocedures::kElevatedProfileSubfolder;

// profileFolder for an ordinary process, its "Elevated" subfolder for an elevated one; an empty folder
// (the shell's own temporary one) stays empty.
[[nodiscard]] std::string ProfileFolderFor(std::string_view profileFolder, bool elevated);

}  // namespace kelvo::shell::webview2
