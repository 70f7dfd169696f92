// Whether the data folder is an SVN working copy and of which repository: the question every
// synchronisation and inspection starts with. Reads the folder and `svn info --xml`; changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "logsafe/logger.h"
#include "tortoisesvn/service.h"

namespace kelvo::tortoisesvn {

struct workingCopyInfo {
    bool isWorkingCopy = false;
    std::string url;  // "" when not a working copy or when svn could not tell
};

// The text of <url> in the <entry> directly under the document's root element, trimmed. Fails for a
// document that is not well-formed XML or lacks that element.
[[nodiscard]] Result<std::string> workingCopyURLFromInfoXML(std::string_view xml);

// A folder is a working copy when it holds a ".svn" folder itself (a subfolder of one is not); its
// URL comes from `svn info --xml`, "" when that fails or cannot be read. svn runs with configFolder as
// its configuration, or with a configuration folder of its own when configFolder is empty.
[[nodiscard]] workingCopyInfo inspectWorkingCopy(const Context& ctx, const std::string& svnPath,
                                                 const std::string& folder, const Timings& timings,
                                                 const logsafe::Logger& logger, std::string_view configFolder = {});

// Same repository: white space and every trailing "/" ignored, letter case folded.
[[nodiscard]] bool sameURL(std::string_view a, std::string_view b);

// The summary of the data folder for the repository: installation, working copy and its repository.
[[nodiscard]] Summary inspect(const Context& ctx, const std::string& repositoryURL, const std::string& folder,
                              const Timings& timings, const logsafe::Logger& logger);

}  // namespace kelvo::tortoisesvn
