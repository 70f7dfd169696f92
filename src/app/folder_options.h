// What the page shows for the SVN folder manifest: one option per folder with its size on disk
// estimated for a checkout, and the sentences of the changes setup would make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/models.h"
#include "app/inspection.h"
#include "app/snapshot.h"

namespace kelvo::app {

// 1.9 times the size, rounded down, without forming 19 x size; sizes whose estimate does not fit
// in 64 bits give the largest value instead of overflowing.
[[nodiscard]] int64_t estimatedSizeBytes(int64_t sizeBytes);

// One option per manifest folder, in manifest order.
[[nodiscard]] std::vector<SVNFolderOption> svnFolderOptions(const api::SVNFoldersResponse& manifest);

// The certificate, Tailscale and SVN sentences, each when its summary asks for action, in that order.
[[nodiscard]] std::vector<std::string> pendingChanges(const LocalToolSummaries& summaries);

}  // namespace kelvo::app
