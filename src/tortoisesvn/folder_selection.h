// The member's choice of top-level folders checked against the published list: which folders to keep
// and whether that amounts to the whole repository.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {

struct normalizedSelection {
    std::vector<std::string> folders;  // as published, in the member's order, without repeats
    bool wholeRepository = false;      // every published folder chosen, or nothing published
    bool operator==(const normalizedSelection&) const = default;
};

// Not empty, not "." or "..", no "/" or "\", not an absolute path.
[[nodiscard]] bool validateTopLevelFolderName(std::string_view name);

// Matches the selection against the published names without letter case.
[[nodiscard]] Result<normalizedSelection> normalizeFolderSelection(const FolderSelection& selection);

}  // namespace kelvo::tortoisesvn
