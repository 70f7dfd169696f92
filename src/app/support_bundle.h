// The support bundle of the administrator panel: one zip archive of the log, the settings, the current
// status and snapshot, the last installer logs and a short note of versions, for whoever helps a member
// whose onboarding failed. The archive is built in memory through Debian's minizip.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvo::app {

struct BundleMember {
    std::string name;  // path inside the archive, "/" separated
    std::string content;
};

// A Deflate-compressed zip archive of the members, in order, each dated modified (UTC).
[[nodiscard]] Result<std::string> buildZipArchive(const std::vector<BundleMember>& members,
                                                  std::chrono::system_clock::time_point modified);

// Every occurrence of each non-empty secret replaced by "[redacted]", also in the escaped forms a log
// line (%q) or a JSON document would hold it in.
[[nodiscard]] std::string redactSecrets(std::string text, const std::vector<std::string>& secrets);

// "kelvo-support-20261216-191530Z.zip" for that moment (UTC).
[[nodiscard]] std::string supportBundleName(std::chrono::system_clock::time_point now);

}  // namespace kelvo::app
