#include "tortoisesvn/verification.h"

#include <algorithm>

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/url.h"
#include "core/windows_path.h"
#include "platform/fs.h"
#include "platform/winerror.h"
#include "tortoisesvn/runner.h"

namespace kelvo::tortoisesvn {

namespace {

constexpr size_t kLoggedMissingEntries = 10;
constexpr size_t kReportedMissingEntries = 5;

std::vector<std::string> firstEntries(const std::vector<std::string>& entries, size_t count) {
    return {entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(std::min(count, entries.size()))};
}

bool isNotFound(const Error& err) {
    return platform::HasWindowsError(err, platform::kErrorFileNotFound) ||
           platform::HasWindowsError(err, platform::kErrorPathNotFound);
}

}  // namespace

std::string folderListingURL(std::string_view repositoryURL, std::string_view name) {
    return std::string(text::TrimRightChar(repositoryURL, '/')) + "/" + url::PathEscape(name);
}

Result<std::vector<std::string>> missingEntriesOfListing(std::string_view name, std::string_view listing,
                                                         const std::string& localFolder) {
    std::vector<std::string> missing;
    Result<platform::fs::FileInfo> folderInfo = platform::fs::Stat(localFolder);
    const bool folderPresent = folderInfo && folderInfo->isDir;
    if (!folderPresent) missing.push_back(std::string(name) + "/");

    size_t lineStart = 0;
    while (lineStart < listing.size()) {
        size_t lineEnd = listing.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = listing.size();
        std::string_view line = listing.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view entry = text::TrimSpace(line);
        if (entry.empty()) continue;

        if (entry.ends_with('/')) entry.remove_suffix(1);
        const std::string relative = winpath::Clean(winpath::FromSlash(entry));
        if (relative == "." || relative == ".." || relative.starts_with("..\\") || winpath::IsAbs(relative))
            return Fail(errors::Errorf("SVN folder {} returned an unsafe path {}", text::Quote(name), text::Quote(line)));
        // Inside a missing folder everything is missing; no need to ask the disk.
        if (folderPresent) {
            Result<platform::fs::FileInfo> info = platform::fs::Stat(winpath::Join({localFolder, relative}));
            if (info) continue;
            if (!isNotFound(info.error())) return Fail(info.error());
        }
        missing.push_back(std::string(name) + "/" + winpath::ToSlash(relative));
    }
    return missing;
}

Result<std::vector<std::string>> missingRemoteEntries(const Context& ctx, const syncTarget& target,
                                                      const std::string& name) {
    std::vector<std::string> args{"list", "-R", folderListingURL(target.repositoryURL, name)};
    for (std::string& option : svnAuthArgs(target.credentials)) args.push_back(std::move(option));
    Result<std::string> listing =
        runCommandWithProgress(ctx, target.svnPath, args, true, target.timings.svnTimeout, target.logger);
    if (!listing)
        return Fail(errors::Wrap(listing.error(), "could not list SVN folder {} for verification: %w", text::Quote(name)));
    return missingEntriesOfListing(name, *listing, winpath::Join({target.dataFolder, name}));
}

Error verifyFolderWithRetry(const Context& ctx, const syncTarget& target, const std::string& name) {
    std::vector<std::string> missing = TRY(missingRemoteEntries(ctx, target, name));
    if (missing.empty()) return {};

    target.logger.Errorf("svn verification found missing entries folder={} count={} entries={}", text::Quote(name),
                         missing.size(), text::QuoteList(firstEntries(missing, kLoggedMissingEntries)));
    TRY(updateSelectedFolders(ctx, target, {name}));

    missing = TRY(missingRemoteEntries(ctx, target, name));
    if (missing.empty()) return {};
    return errors::Errorf("SVN folder {} verification failed after a retry; {} items are still missing ({})",
                          text::Quote(name), missing.size(),
                          text::Join(firstEntries(missing, kReportedMissingEntries), ", "));
}

}  // namespace kelvo::tortoisesvn
