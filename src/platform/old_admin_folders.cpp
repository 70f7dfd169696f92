// The clean-up of administrators-only folders that earlier elevated runs left in the Windows temporary
// folder (their fixed environment, their logs). Any account may create entries there, so a folder is
// removed only when what its handle shows is the folder an elevated run made, not just its name.
#include <algorithm>

#include "platform/admin_folder.h"
#include "platform/admin_folder_internal.h"
#include "platform/fs.h"
#include "platform/tree_removal.h"
#include "platform/winerror.h"

namespace kelvo::platform::adminfolder {

namespace {

// The names Create gives: prefix and the decimal digits of a 32-bit number.
bool MadeByCreate(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    std::string_view digits = name.substr(prefix.size());
    return !digits.empty() && digits.size() <= 10 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Missing(const Error& err) {
    return HasWindowsError(err, kErrorFileNotFound) || HasWindowsError(err, kErrorPathNotFound);
}

}  // namespace

OldFolders RemoveOld(std::string_view prefix, std::chrono::system_clock::duration olderThan) {
    return detail::RemoveOldOwnedBy(prefix, olderThan, detail::Owner::Administrators);
}

namespace detail {

OldFolders RemoveOldOwnedBy(std::string_view prefix, std::chrono::system_clock::duration olderThan, Owner owner) {
    OldFolders result;
    Result<std::string> parent = Parent();
    if (!parent) {
        result.failures.push_back(errors::Wrap(parent.error(), "find the folders of earlier elevated runs: %w"));
        return result;
    }
    Result<std::vector<fs::DirEntry>> entries = fs::ListDir(*parent);
    if (!entries) {
        result.failures.push_back(errors::Wrap(entries.error(), "list the folders of earlier elevated runs in {}: %w", *parent));
        return result;
    }
    const auto now = std::chrono::system_clock::now();
    for (const fs::DirEntry& entry : *entries) {
        if (!MadeByCreate(entry.name, prefix)) continue;
        const std::string path = *parent + "\\" + entry.name;
        Result<Found> found = Inspect(path);
        if (!found) {
            // Gone meanwhile: another elevated run removed it first.
            if (!Missing(found.error()))
                result.failures.push_back(errors::Wrap(found.error(), "judge the old folder {}: %w", path));
            continue;
        }
        if (!found->folder || found->owner != owner || now - found->lastChanged <= olderThan) continue;
        // Removed by its name again, safely: nobody but an administrator can rename or delete a folder
        // the administrators own there, and the walk removes a link in its place itself, never its target.
        if (Error err = fs::RemoveTreeWithoutLinks(path)) {
            result.failures.push_back(errors::Wrap(err, "remove the old folder {}: %w", path));
            continue;
        }
        result.removed.push_back(path);
    }
    return result;
}

}  // namespace detail

}  // namespace kelvo::platform::adminfolder
