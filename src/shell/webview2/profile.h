// Which web view profile folder this process uses. A browser profile keeps what its pages were given
// (addresses, cookies, storage), and one in the member's own folders can be read and changed by any
// program of the member. So an elevated process keeps its profile in its administrators-only folder
// (a new one each run, which the clean-up of stale elevated folders removes later); an ordinary one
// uses the application's profile folder.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::shell::webview2 {

// The folder inside the elevated process's administrators-only folder that holds its profile.
inline constexpr std::string_view kElevatedProfileFolderName = "WebView";

// profileFolder for an ordinary process (empty stays empty: the shell's own temporary one); for an
// elevated one the profile folder inside platform::machine::ElevatedFolder(), whatever was asked.
[[nodiscard]] Result<std::string> ProfileFolderFor(std::string_view profileFolder, bool elevated);

}  // namespace kelvo::shell::webview2
