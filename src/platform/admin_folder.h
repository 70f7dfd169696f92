// Folders only administrators and SYSTEM can change, for files the elevated copy runs with
// administrator rights (downloaded installers). The member's ordinary processes may read inside but
// can neither add, replace, rename nor delete anything, so the file checked there is the file that runs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvo::platform::adminfolder {

// Creates a new folder named prefix followed by random decimal digits in the Windows temporary folder
// (%SystemRoot%\Temp, where ordinary users cannot delete or rename what others made) and returns its
// path. Its owner is BUILTIN\Administrators and its own protected DACL, set as it is created, gives
// full control to BUILTIN\Administrators and SYSTEM, read and execute to authenticated users, nothing
// inherited from the parent. Needs an elevated process: ERROR_ACCESS_DENIED (5) otherwise. The caller
// removes it with fs::RemoveAll, or leaves it to RemoveOld.
[[nodiscard]] Result<std::string> Create(std::string_view prefix);

// How long the folders of a finished elevated run stay (their logs, for support) before a later
// elevated run removes them.
inline constexpr std::chrono::system_clock::duration kKeptFor = std::chrono::days(7);

struct OldFolders {
    std::vector<std::string> removed;  // their paths
    std::vector<Error> failures;       // one for each folder that could not be judged or removed
};

// Removes what earlier runs left with Create(prefix): each entry of the Windows temporary folder named
// prefix followed by decimal digits that, judged on a handle opened without following a reparse
// point, is a folder (no junction or other link), owned by BUILTIN\Administrators or SYSTEM, and last
// changed more than olderThan ago; fs::RemoveTreeWithoutLinks removes it. Any account may create
// entries there, so the name alone proves nothing: everything else stays as it is. A failure is kept
// for the caller and the others go on. Needs an elevated process. Simulated host: the owner is
// BUILTIN\Administrators exactly for the folders Create recorded (admin-folders.json).
[[nodiscard]] OldFolders RemoveOld(std::string_view prefix, std::chrono::system_clock::duration olderThan = kKeptFor);

}  // namespace kelvo::platform::adminfolder
