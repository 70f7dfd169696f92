// The simulated host's administrators-only folders: the record of them and the check every simhost
// facility that changes files makes first. A process that is not elevated gets ERROR_ACCESS_DENIED for
// any change at or below such a folder, as Windows gives it for the folder's DACL; reading is free.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace kelvo::platform::simhost {

// Refuses a change of hostPath (a mapped path under drives/) by a process that is not elevated when
// it lies at or below an administrators-only folder, or, for withContents (removing a whole tree),
// when such a folder lies below it. Elevated processes are never refused.
[[nodiscard]] Error CheckChange(const std::filesystem::path& hostPath, bool withContents = false);

// Whether hostPath lies at or below a recorded administrators-only folder, whoever asks.
[[nodiscard]] bool InAdminFolder(const std::filesystem::path& hostPath);

// Drops the record of every administrators-only folder at or below hostPath (once it is removed).
void ForgetAdminFolders(const std::filesystem::path& hostPath);

}  // namespace kelvo::platform::simhost
