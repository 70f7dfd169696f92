// Secrets out of logged command lines: the tool runners log arguments through RedactCommandArgs.
#pragma once

#include <string>
#include <vector>

namespace kelvo::logsafe {

// A copy of args with the value after "--password" and the values of "--password=", "--auth-key=" and
// "--client-secret=" replaced by "[redacted]". Matching is case-sensitive.
[[nodiscard]] std::vector<std::string> RedactCommandArgs(const std::vector<std::string>& args);

}  // namespace kelvo::logsafe
