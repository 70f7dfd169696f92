// What each target gives the shared clean-up of old administrators-only folders (old_admin_folders.cpp).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/admin_folder.h"

namespace kelvo::platform::adminfolder::detail {

enum class Owner {
    Administrators,  // BUILTIN\Administrators or SYSTEM
    ThisAccount,     // the account this process runs as
    Other,
};

struct Found {
    bool folder = false;  // a folder itself, not a reparse point (a junction or link) nor a file
    Owner owner = Owner::Other;
    std::chrono::system_clock::time_point lastChanged;
};

// %SystemRoot%\Temp, where Create makes its folders.
[[nodiscard]] Result<std::string> Parent();

// What path is, from a handle opened without following a reparse point; one this process may not open
// is none of Create's (those let the administrators and SYSTEM in). A path the system reaches elsewhere
// (a link above it) is ERROR_STOPPED_ON_SYMLINK (681), a missing one ERROR_FILE_NOT_FOUND (2).
[[nodiscard]] Result<Found> Inspect(const std::string& path);

// RemoveOld for folders of the given owner. The client asks for Owner::Administrators only; Wine, which
// keeps no owner and gives every file this account, needs Owner::ThisAccount for its tests to reach the
// removal at all.
[[nodiscard]] OldFolders RemoveOldOwnedBy(std::string_view prefix, std::chrono::system_clock::duration olderThan,
                                          Owner owner);

}  // namespace kelvo::platform::adminfolder::detail
