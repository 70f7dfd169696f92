// The checks made when the member approves, before any administrator prompt, and again when the
// elevated copy starts: every one whose answer the provisioning run itself cannot change (the
// provisioning data the chosen stages need, the folder choice as the SVN stage judges it, a data folder
// setup can use, and room on its drive). A refusal here has changed nothing on the computer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/models.h"
#include "app/connect_options.h"
#include "app/snapshot.h"
#include "core/error.h"

namespace kelvo::app {

// What the checks look at, all copied beforehand (no lock is held while the drive is asked).
struct ApprovalFacts {
    ConnectOptions options;  // normalised: the data folder is set
    api::ProvisionResponse credentials;
    std::string repositoryURL;  // the settings' SVN repository URL (the provisioning data's fills a blank one)
    std::vector<SVNFolderOption> folders;
};

// The first failing check, or no error.
[[nodiscard]] Error approvalChecks(const ApprovalFacts& facts);

// A full path on a drive of this computer that is a fixed disk, not a file and not under a file, and
// not inside the Windows or a program folder.
[[nodiscard]] Error usableDataFolder(std::string_view folder);

// Enough room on the data folder's drive for the selected folders' estimates; folders already present
// in the data folder (an earlier checkout being updated) are not counted again.
[[nodiscard]] Error roomForFolders(std::string_view folder, const std::vector<SVNFolderOption>& folders,
                                   const std::vector<std::string>& selected);

// Bytes as the page shows sizes: "1023 B", "1.50 KB", "10.0 KB", "100 KB", "1.00 MB", ... up to TB.
[[nodiscard]] std::string formatSize(uint64_t bytes);

}  // namespace kelvo::app
