// The version text of an installed client: the JSON document first, the plain first line as fallback
// for clients whose version command has no JSON form.
#include <string>

#include "core/json_util.h"
#include "core/text.h"
#include "tailscale/command_runner.h"
#include "tailscale/detection.h"

namespace kelvo::tailscale {

std::string tailscaleVersion(const Context& ctx, const Settings& settings, const std::string& executable) {
    const Duration timeout = settings.timings.versionTimeout;
    if (Result<std::string> output = runCommand(ctx, executable, {"version", "--json"}, false, timeout, logsafe::Logger())) {
        if (Result<jsonutil::Json> document = jsonutil::ParseStrict(*output)) {
            std::string longVersion;
            if (!jsonutil::ReadString(*document, "long", longVersion) && !longVersion.empty()) return longVersion;
        }
    }
    Result<std::string> output = runCommand(ctx, executable, {"version"}, false, timeout, logsafe::Logger());
    if (!output) return {};
    std::string_view firstLine = *output;
    if (size_t end = firstLine.find('\n'); end != std::string_view::npos) firstLine = firstLine.substr(0, end);
    return std::string(text::TrimSpace(firstLine));
}

}  // namespace kelvo::tailscale
