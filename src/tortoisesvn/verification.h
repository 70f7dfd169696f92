// Checking a synchronised top-level folder against the server's recursive listing, with one repair.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "tortoisesvn/sync.h"

namespace kelvo::tortoisesvn {

// The server URL of a top-level folder: the repository URL without trailing "/", "/", and the name
// escaped as one path segment ("Team Docs" -> "Team%20Docs").
[[nodiscard]] std::string folderListingURL(std::string_view repositoryURL, std::string_view name);

// The entries of `svn list --xml` output in the text form `svn list` prints: one path per line relative
// to the listed folder, "/" between its parts, a folder ending in "/". The XML is UTF-8 whatever the
// computer's code page (svn's text output is not), so the names compare with the names on disk. A
// document that is not a listing, or a name holding a line break, fails.
[[nodiscard]] Result<std::string> listingFromXML(std::string_view xml);

// The recursive listing of one folder URL on the server in the text form above (svn list -R --xml with
// the target's credentials).
[[nodiscard]] Result<std::string> listRemoteFolder(const Context& ctx, const syncTarget& target, const std::string& url);

// The entries of a `svn list -R` output of folder `name` that are missing under localFolder, as
// "name/relative/path" in listing order; "name/" first when localFolder itself is missing. An entry
// that would lead outside the folder fails the whole check.
[[nodiscard]] Result<std::vector<std::string>> missingEntriesOfListing(std::string_view name, std::string_view listing,
                                                                       const std::string& localFolder);

// Lists the folder on the server and returns what is missing locally.
[[nodiscard]] Result<std::vector<std::string>> missingRemoteEntries(const Context& ctx, const syncTarget& target,
                                                                    const std::string& name);

// Verifies the folder; when entries are missing it pulls the folder in once more and checks again.
// listing, when given, is the folder's server listing taken earlier in this run and serves the first
// check instead of a new one; the check after a repair always lists again.
[[nodiscard]] Error verifyFolderWithRetry(const Context& ctx, const syncTarget& target, const std::string& name,
                                          const std::string* listing = nullptr);

}  // namespace kelvo::tortoisesvn
