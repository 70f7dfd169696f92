// Bringing the data folder to the member's choice: checkout (whole or sparse), update, pulling in the
// selected top-level folders, recovery of a locked working copy, and verification against the server.
#pragma once

#include <cstdint>
#include <optional>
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
    std::vector<std::string>* conflicts = nullptr;  // collects the conflicts checkouts and updates report
};

// The path of a conflict line of checkout or update output: "C" in the first status column (text),
// the second (properties) or the fourth (tree: also an unversioned file or folder in the way of an
// incoming one); nullopt for every other line.
[[nodiscard]] std::optional<std::string_view> conflictPathOfLine(std::string_view line);

// The conflict paths of a command's output (in the code page svn wrote it in), as UTF-8, in order.
[[nodiscard]] std::vector<std::string> conflictsOfOutput(std::string_view output, uint32_t codePage);

// Whether a path (as svn printed it) lies in or below one of the conflict paths, letter case ignored.
[[nodiscard]] bool underConflict(std::string_view path, const std::vector<std::string>& conflicts);

// One svn command of the synchronisation: the subcommand, its options, and its URLs and paths, which
// follow "--" on the command line.
struct svnRequest {
    std::string subcommand;
    std::vector<std::string> options;
    std::vector<std::string> operands;
};

// Runs an svn command with the credentials (svnAuthArgs after request's options, the password, when
// there is one, on standard input); returns its standard output.
[[nodiscard]] Result<std::string> runSVNWithCredentials(const Context& ctx, const syncTarget& target,
                                                        const svnRequest& request,
                                                        const outputObserver& standardOutputObserver = {});

// Whether a failed command left the working copy locked (the svn output inside the error counts).
[[nodiscard]] bool isWorkingCopyLockedError(const Error& err);

// Whether a command failed because another program held the working copy's database (E200033
// "database is locked": TortoiseSVN's status cache reading the folder open in Explorer).
[[nodiscard]] bool isDatabaseLockedError(const Error& err);

// Whether a command failed because the server did not accept the account (E215004): no password was
// given and svn had none cached for it, or the one it used is wrong.
[[nodiscard]] bool isAccountRefusedError(const Error& err);

// Runs an svn command that carries the credentials; when the working copy's database is busy, waits
// a pause and repeats the command once; when it fails on a locked working copy, cleans up the data
// folder once and repeats the command once.
[[nodiscard]] Result<std::string> runSVNCommandWithCleanupRetry(const Context& ctx, const syncTarget& target,
                                                                const svnRequest& request);

// Refuses a checkout into anything but a missing or empty folder; creates the folders above it.
[[nodiscard]] Error ensureCheckoutTarget(const std::string& dataFolder);

// Pulls each named top-level folder in at full depth, in order; the first failure ends the loop.
[[nodiscard]] Error updateSelectedFolders(const Context& ctx, const syncTarget& target,
                                          const std::vector<std::string>& names);

// Sync of Service. Credentials without a password name the account whose password svn cached; when the
// server then does not accept it, the failure is "This computer holds no SVN password the server
// accepts for the SVN account %q: %w".
[[nodiscard]] Error syncWorkingCopy(const Context& ctx, const Timings& timings, const logsafe::Logger& logger,
                                    std::string_view repositoryURL, std::string_view dataFolder,
                                    const Credentials& credentials, const FolderSelection& selection,
                                    const SyncProgressReceiver& progress = {});

}  // namespace kelvo::tortoisesvn
