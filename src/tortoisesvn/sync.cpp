#include "tortoisesvn/sync.h"

#include <array>
#include <map>

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/time_format.h"
#include "platform/codepage.h"
#include "core/windows_path.h"
#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/winerror.h"
#include "tortoisesvn/detection.h"
#include "tortoisesvn/folder_selection.h"
#include "tortoisesvn/readiness.h"
#include "tortoisesvn/svn_command.h"
#include "tortoisesvn/runner.h"
#include "tortoisesvn/sync_progress.h"
#include "tortoisesvn/verification.h"
#include "tortoisesvn/working_copy.h"

namespace kelvo::tortoisesvn {

namespace {

// What svn prints when an interrupted operation left its work queue or a lock behind.
constexpr std::array<std::string_view, 8> kLockedPhrases{
    "e155004", "e155037", "working copy locked", "working copy is locked", "already locked",
    "previous operation has not finished", "run 'svn cleanup'", "run svn cleanup",
};

// What svn prints when another program holds the working copy's database for a moment.
constexpr std::array<std::string_view, 2> kDatabaseBusyPhrases{"e200033", "database is locked"};

// What svn prints over http(s) when the server did not accept the account: no password, or a wrong one
// ("svn: E215004: No more credentials or we tried too many times.").
constexpr std::array<std::string_view, 1> kAccountRefusedPhrases{"e215004"};

// The failure's text with svn's output inside it, in lower case.
std::string failureText(const Error& err) {
    std::string message = err.Message();
    if (const auto* failed = errors::As<commandExecutionError>(err)) message += "\n" + failed->Output();
    return text::ToLower(message);
}

template <size_t N>
bool mentionsAny(const Error& err, const std::array<std::string_view, N>& phrases) {
    if (!err) return false;
    const std::string lower = failureText(err);
    for (std::string_view phrase : phrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

Result<std::string> runWithCredentials(const Context& ctx, const syncTarget& target, const svnRequest& request) {
    const outputObserver counter = target.progress != nullptr ? target.progress->CommandObserver() : outputObserver();
    return runSVNWithCredentials(ctx, target, request, counter);
}

// The run of a command that changes the working copy: a busy database is waited for once.
Result<std::string> runWaitingForDatabase(const Context& ctx, const syncTarget& target, const svnRequest& request) {
    Result<std::string> first = runWithCredentials(ctx, target, request);
    if (first || !isDatabaseLockedError(first.error())) return first;
    target.logger.Infof("svn working copy database is busy; retrying once folder={} pause={}",
                        text::Quote(target.dataFolder), text::FormatDuration(target.timings.databaseBusyPause));
    if (ctx.WaitFor(target.timings.databaseBusyPause)) return Fail(ctx.Err());
    return runWithCredentials(ctx, target, request);
}

// Notes the conflicts a checkout or update reported.
void recordConflicts(const syncTarget& target, std::string_view output) {
    if (target.conflicts == nullptr) return;
    for (std::string& path : conflictsOfOutput(output, platform::codepage::AnsiCodePage())) {
        bool known = false;
        for (const std::string& earlier : *target.conflicts) known = known || text::EqualFold(earlier, path);
        if (!known) target.conflicts->push_back(std::move(path));
    }
}

// What the server lists for the selection, before anything is fetched: each folder's listing (kept
// for its verification) and the number of entries a checkout of them reports, each folder itself
// included. Nothing published means the whole repository, which is counted but never verified. A
// listing that fails leaves the total unknown; the commands that follow report the real failure.
struct selectionListing {
    std::map<std::string, std::string> folders;
    uint64_t entries = 0;
};

selectionListing listSelection(const Context& ctx, const syncTarget& target, const std::vector<std::string>& folders) {
    selectionListing listed;
    auto list = [&](const std::string& url) -> Result<std::string> { return listRemoteFolder(ctx, target, url); };
    if (folders.empty()) {
        Result<std::string> whole = list(target.repositoryURL);
        if (whole) listed.entries = listingEntryCount(*whole);
        else target.logger.Infof("svn progress has no total; listing failed error={}", text::Quote(whole.error().Message()));
        return listed;
    }
    for (const std::string& name : folders) {
        Result<std::string> folder = list(folderListingURL(target.repositoryURL, name));
        if (!folder) {
            target.logger.Infof("svn progress has no total; listing failed folder={} error={}", text::Quote(name),
                                text::Quote(folder.error().Message()));
            listed.entries = 0;
            return listed;
        }
        listed.entries += listingEntryCount(*folder) + 1;
        listed.folders.emplace(name, std::move(*folder));
    }
    return listed;
}

}  // namespace

std::optional<std::string_view> conflictPathOfLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 6 || line[4] != ' ') return std::nullopt;
    const std::string_view columns = line.substr(0, 4);
    for (char column : columns)
        if (std::string_view(" ACDEGRUB").find(column) == std::string_view::npos) return std::nullopt;
    if (columns[0] != 'C' && columns[1] != 'C' && columns[3] != 'C') return std::nullopt;
    std::string_view path = line.substr(5);
    if (text::TrimSpace(path).empty()) return std::nullopt;
    return path;
}

std::vector<std::string> conflictsOfOutput(std::string_view output, uint32_t codePage) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        if (std::optional<std::string_view> path = conflictPathOfLine(output.substr(start, end - start)))
            paths.push_back(winpath::FromSlash(platform::codepage::ToUTF8(*path, codePage).value_or(std::string(*path))));
        start = end + 1;
    }
    return paths;
}

bool underConflict(std::string_view path, const std::vector<std::string>& conflicts) {
    const std::string cleaned = winpath::Clean(winpath::FromSlash(path));
    for (const std::string& conflict : conflicts) {
        const std::string root = winpath::Clean(winpath::FromSlash(conflict));
        if (cleaned.size() < root.size() || !text::EqualFold(std::string_view(cleaned).substr(0, root.size()), root)) continue;
        if (cleaned.size() == root.size() || cleaned[root.size()] == '\\') return true;
    }
    return false;
}

Result<std::string> runSVNWithCredentials(const Context& ctx, const syncTarget& target, const svnRequest& request,
                                          const outputObserver& standardOutputObserver) {
    std::vector<std::string> options = request.options;
    for (std::string& option : svnAuthArgs(target.credentials)) options.push_back(std::move(option));
    return runCommandWithProgress(ctx, target.svnPath,
                                  svnArgs(request.subcommand, std::move(options), request.operands),
                                  true, target.timings.svnTimeout, target.logger, {}, standardOutputObserver,
                                  svnPasswordInput(target.credentials), target.dataFolder);
}

bool isWorkingCopyLockedError(const Error& err) { return mentionsAny(err, kLockedPhrases); }

bool isDatabaseLockedError(const Error& err) { return mentionsAny(err, kDatabaseBusyPhrases); }

Result<std::string> runSVNCommandWithCleanupRetry(const Context& ctx, const syncTarget& target,
                                                  const svnRequest& request) {
    Result<std::string> first = runWaitingForDatabase(ctx, target, request);
    if (first) recordConflicts(target, *first);
    if (first || !isWorkingCopyLockedError(first.error())) return first;

    target.logger.Infof("svn working copy is locked; running cleanup folder={}", text::Quote(target.dataFolder));
    Result<std::string> cleanup =
        runCommandWithProgress(ctx, target.svnPath, svnArgs("cleanup", {"--non-interactive"}, {std::string(kDataFolderOperand)}),
                               false, target.timings.svnTimeout, target.logger, {}, {}, {}, target.dataFolder);
    if (!cleanup) return Fail(errors::Wrap(cleanup.error(), "SVN working copy was locked and cleanup failed: %w"));
    target.logger.Infof("svn cleanup completed; retrying command folder={}", text::Quote(target.dataFolder));

    Result<std::string> repeated = runWaitingForDatabase(ctx, target, request);
    if (!repeated) return Fail(errors::Wrap(repeated.error(), "SVN command failed after cleanup: %w"));
    recordConflicts(target, *repeated);
    return repeated;
}

Error ensureCheckoutTarget(const std::string& dataFolder) {
    TRY(platform::fs::MkdirAll(winpath::Dir(dataFolder)));
    Result<platform::fs::FileInfo> info = platform::fs::Stat(dataFolder);
    if (!info) {
        if (platform::HasWindowsError(info.error(), platform::kErrorFileNotFound) ||
            platform::HasWindowsError(info.error(), platform::kErrorPathNotFound))
            return {};
        return info.error();
    }
    if (!info->isDir) return errors::New("Kelvo data folder path exists but is not a folder");
    std::vector<platform::fs::DirEntry> entries = TRY(platform::fs::ListDir(dataFolder));
    if (!entries.empty()) return errors::New("Kelvo data folder is not empty and is not an SVN working copy");
    return {};
}

Error updateSelectedFolders(const Context& ctx, const syncTarget& target, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (target.progress != nullptr) target.progress->BeginFolder(name);
        std::string operand = TRY(svnFolderOperand(target.dataFolder, name, platform::codepage::AnsiCodePage(),
                                                   [](std::string_view path) { return platform::fs::ShortPath(path); }));
        Result<std::string> updated = runSVNCommandWithCleanupRetry(
            ctx, target, {.subcommand = "update", .options = {"--set-depth", "infinity", "--accept", "postpone"},
                          .operands = {std::move(operand)}});
        if (!updated) return errors::Wrap(updated.error(), "SVN folder {} update failed: %w", text::Quote(name));
    }
    return {};
}

namespace {

// The data folder brought to the selection, once the values are known to be there.
Error synchronise(const Context& ctx, syncTarget target, const FolderSelection& selection,
                  const SyncProgressReceiver& progress) {
    const Timings& timings = target.timings;
    const logsafe::Logger& logger = target.logger;
    TRY(validateRepositoryURL(target.repositoryURL));
    // The form svn records; plain ASCII, so svn receives it whatever the computer's code page.
    target.repositoryURL = canonicalRepositoryURL(target.repositoryURL);

    target.svnPath = detectInstallation(ctx, timings, logger).svnPath;
    if (target.svnPath.empty()) return errors::New("svn.exe was not found after TortoiseSVN installation");

    normalizedSelection chosen = TRY(normalizeFolderSelection(selection));

    // By default the data folder lies under C:\, where any local account may create a folder (or a
    // junction) of that name first: only one this account made is used, and it is made readable and
    // changeable by this account, SYSTEM and the administrators alone, before svn puts the team's files in.
    TRY_WRAP(platform::privatefolder::Ensure(target.dataFolder), "Kelvo data folder cannot be used: %w");

    std::vector<std::string> conflicts;
    target.conflicts = &conflicts;

    workingCopyInfo copy = inspectWorkingCopy(ctx, target.svnPath, target.dataFolder, timings, logger);
    if (copy.isWorkingCopy && !sameURL(copy.url, target.repositoryURL))
        return errors::New("the selected Kelvo data folder is already an SVN working copy for a different repository");

    syncProgressTracker tracker(progress, target.dataFolder);
    selectionListing listed;
    if (tracker.Active()) {
        listed = listSelection(ctx, target, chosen.folders);
        tracker.SetExpected(listed.entries);
        target.progress = &tracker;
        tracker.BeginFolder(chosen.wholeRepository || chosen.folders.empty() ? std::string() : chosen.folders.front());
    }

    if (copy.isWorkingCopy) {
        if (chosen.wholeRepository) {
            // Depth is sticky: a root an earlier run checked out at depth empty stays empty under a
            // plain update, so the whole repository is asked for at full depth.
            Result<std::string> updated = runSVNCommandWithCleanupRetry(
                ctx, target, {.subcommand = "update", .options = {"--set-depth", "infinity", "--accept", "postpone"},
                              .operands = {std::string(kDataFolderOperand)}});
            if (!updated) return errors::Wrap(updated.error(), "Kelvo data folder update failed: %w");
        } else {
            TRY(updateSelectedFolders(ctx, target, chosen.folders));
        }
    } else {
        TRY(ensureCheckoutTarget(target.dataFolder));
        svnRequest checkout{.subcommand = "checkout",
                            .operands = {target.repositoryURL, std::string(kDataFolderOperand)}};
        if (!chosen.wholeRepository) checkout.options = {"--depth", "empty"};
        Result<std::string> checkedOut = runSVNCommandWithCleanupRetry(ctx, target, checkout);
        if (!checkedOut) return errors::Wrap(checkedOut.error(), "Kelvo data folder checkout failed: %w");
        if (!chosen.wholeRepository) TRY(updateSelectedFolders(ctx, target, chosen.folders));
    }

    for (const std::string& name : chosen.folders) {
        const auto known = listed.folders.find(name);
        TRY(verifyFolderWithRetry(ctx, target, name, known != listed.folders.end() ? &known->second : nullptr));
    }
    // svn kept the member's version of each conflicted file beside the team's; the member decides.
    if (!conflicts.empty())
        logger.Infof("svn left conflicts for the member to resolve folder={} count={} files={}",
                     text::Quote(target.dataFolder), conflicts.size(), text::QuoteList(conflicts));
    tracker.Finish();
    return {};
}

}  // namespace

bool isAccountRefusedError(const Error& err) { return mentionsAny(err, kAccountRefusedPhrases); }

Error syncWorkingCopy(const Context& ctx, const Timings& timings, const logsafe::Logger& logger,
                      std::string_view repositoryURL, std::string_view dataFolder, const Credentials& credentials,
                      const FolderSelection& selection, const SyncProgressReceiver& progress) {
    syncTarget target{.repositoryURL = std::string(text::TrimSpace(repositoryURL)),
                      .dataFolder = std::string(text::TrimSpace(dataFolder)),
                      .credentials = credentials,
                      .timings = timings,
                      .logger = logger};
    if (target.repositoryURL.empty()) return errors::New("SVN repository URL is not configured");
    if (target.dataFolder.empty()) return errors::New("SVN data folder is not configured");
    // The password is known during the onboarding only; afterwards svn signs in with the one it cached
    // for the account then, so the account's name is all a later run needs.
    const std::string_view username = text::TrimSpace(credentials.Username);
    if (username.empty()) return errors::New("SVN credentials were missing");

    Error synced = synchronise(ctx, std::move(target), selection, progress);
    if (synced && credentials.Password.empty() && isAccountRefusedError(synced))
        return errors::Wrap(synced, "This computer holds no SVN password the server accepts for the SVN account {}: %w",
                            text::Quote(username));
    return synced;
}

}  // namespace kelvo::tortoisesvn
