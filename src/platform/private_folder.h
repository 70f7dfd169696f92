// A folder only this account (with SYSTEM and the administrators) can open: the team's working copy,
// which the elevated copy creates where any local account may create folders first (C:\ by default)
// and which the member's own svn and TortoiseSVN use afterwards.
#pragma once

#include <string_view>

#include "core/result.h"

namespace kelvo::platform::privatefolder {

// Makes path such a folder. A missing one is created (its parents as ordinary folders) with a
// protected DACL given at creation: full control for the current account, SYSTEM and
// BUILTIN\Administrators, inherited by everything inside, nothing from the parent; owner the current
// account. An existing one is refused when it is a link (ERROR_STOPPED_ON_SYMLINK, 681), not a folder
// (ERROR_DIRECTORY, 267) or owned by another account than this one or the administrators
// (ERROR_ACCESS_DENIED, 5: "created by another account"); otherwise it gets the same DACL, passed on to
// what is inside. Simulated host: the owner and the protection are kept in the host file
// folder-owners.json ({"folders": {"drives/c/Kelvorn": {"owner": "ana", "private": true}}}); a folder
// without an entry counts as this account's.
[[nodiscard]] Error Ensure(std::string_view path);

}  // namespace kelvo::platform::privatefolder
