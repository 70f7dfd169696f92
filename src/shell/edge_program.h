// Where the Windows web shell takes Microsoft Edge from. An ordinary process may use the member's own
// copy and the folders its environment names; an elevated one starts Edge with administrator rights, so
// it takes it only from the Program Files known folders, which only administrators can change (the
// environment, %LOCALAPPDATA% and KELVO_SHELL_BROWSER are the member's to change).
#pragma once

#include <string>

#include "core/result.h"

namespace kelvo::shell {

// Full path of msedge.exe, or why none may be used.
[[nodiscard]] Result<std::string> FindEdge(bool elevated);

}  // namespace kelvo::shell
