// Bringing the data folder to the member's choice: checkout (whole or sparse), update, pulling in the
// selected top-level folders, recovery of a locked working copy, and verification against the server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "logsafe/logger.h"
#include "tortoisesvn/runner.h"
#include "tortoisesvn/service.h"
#include "tortoisesvn/svn_command.h"

namespace kelvo::tortoisesvn {

// What every synchronisation step needs: the client, the repository, the folder and the credentials.
struct syncTarget {
    std::string svnPath;
    std::string repositoryURL;
    std::string dataFolder;
    Credentials credentials;
    Timings timings;
    logsafe::Logger logger;
    class syncProgressTracker* progress = nullptr;  // counts the output of checkouts and updates when set
    std::string configFolder;  // svn's --config-dir (svnConfigFolder); a command without one is refused
};

// One svn command of the synchronisation: the subcommand, its options, and its URLs and paths, which
// follow "--" on the command line.
struct svnRequest {
    std::string subcommand;
    std::vector<std::string> options;
    std::vector<std::string> operands;
};

// Runs an svn command with the credentials (svnAuthArgs after request's options, the password on
// standard input) in the target's configuration folder; returns its standard output.
[[nodiscard]] Result<std::string> runSVNWithCredentials(const Context& ctx, const syncTarget& target,
                                                        const svnRequest& request,
                                                        const outputObserver& standardOutputObserver = {});

// Whether a failed command left the working copy locked (the svn output inside the error counts).
[[nodiscard]] bool isWorkingCopyLockedError(const Error& err);

// Runs an svn command that carries the credentials; when it fails on a locked working copy, cleans up
// the data folder once and repeats the command once.
[[nodiscard]] Result<std::string> runSVNCommandWithCleanupRetry(const Context& ctx, const syncTarget& target,
                                                                const svnRequest& request);

// Refuses a checkout into anything but a missing or empty folder; creates the folders above it.
[[nodiscard]] Error ensureCheckoutTarget(const std::string& dataFolder);

// Pulls each named top-level folder in at full depth, in order; the first failure ends the loop.
[[nodiscard]] Error updateSelectedFolders(const Context& ctx, const syncTarget& target,
                                          const std::vector<std::string>& names);

// Sync of Service.
[[nodiscard]] Error syncWorkingCopy(const Context& ctx, const Timings& timings, const logsafe::Logger& logger,
                                    std::string_view repositoryURL, std::string_view dataFolder,
                                    const Credentials& credentials, const FolderSelection& selection,
                                    const SyncProgressReceiver& progress = {});

}  // namespace kelvo::tortoisesvn
