#include "app/folder_options.h"

#include <limits>

namespace kelvo::app {

int64_t estimatedSizeBytes(int64_t sizeBytes) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (sizeBytes <= 0) return 0;  // the manifest never delivers negative sizes
    int64_t tenths = sizeBytes / 10;
    if (tenths > kMax / 19) return kMax;
    int64_t whole = tenths * 19;
    int64_t rest = ((sizeBytes % 10) * 19) / 10;
    return whole > kMax - rest ? kMax : whole + rest;
}

std::vector<SVNFolderOption> svnFolderOptions(const api::SVNFoldersResponse& manifest) {
    std::vector<SVNFolderOption> options;
    options.reserve(manifest.Folders.size());
    for (const api::SVNFolder& folder : manifest.Folders)
        options.push_back(SVNFolderOption{
            .Name = folder.Name,
            .SizeBytes = folder.SizeBytes,
            .EstimatedSizeBytes = estimatedSizeBytes(folder.SizeBytes),
            .Required = folder.Required,
        });
    return options;
}

std::vector<std::string> pendingChanges(const LocalToolSummaries& summaries) {
    std::vector<std::string> changes;
    if (summaries.certificate.NeedsAction)
        changes.emplace_back("The Orvale Kelvo certificate needs to be installed for secure app updates.");
    if (summaries.tailscale.NeedsAction) changes.emplace_back("Tailscale settings need to be installed or updated.");
    if (summaries.svn.NeedsAction)
        changes.emplace_back("The SVN client or the Kelvo data folder needs to be installed or updated.");
    return changes;
}

}  // namespace kelvo::app
