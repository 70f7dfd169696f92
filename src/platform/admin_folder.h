// Folders only administrators and SYSTEM can change, for files the elevated copy runs with
// administrator rights (downloaded installers). The member's ordinary processes may read inside but
// can neither add, replace, rename nor delete anything, so the file checked there is the file that runs.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::adminfolder {

// Creates a new folder named prefix followed by random decimal digits in the Windows temporary folder
// (%SystemRoot%\Temp, where ordinary users cannot delete or rename what others made) and returns its
// path. Its own protected DACL, set as it is created: full control for BUILTIN\Administrators and
// SYSTEM, read and execute for authenticated users, nothing inherited from the parent. Needs an
// elevated process: ERROR_ACCESS_DENIED (5) otherwise. The caller removes it with fs::RemoveAll.
[[nodiscard]] Result<std::string> Create(std::string_view prefix);

}  // namespace kelvo::platform::adminfolder
