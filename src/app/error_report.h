// What the members site is told about a failure. setError builds it; the members-site client sends it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/snapshot.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::app {

struct ErrorReportFields {
    std::string Error;        // verboseErrorText of the member's message and the error
    std::string SVNUsername;  // of the held credentials, as stored
    std::string Stage;
    std::string OS;
    std::string OSVersion;
    std::string TailscaleVersion;

    bool operator==(const ErrorReportFields&) const = default;
};

// Sends one report and returns when it was sent or has failed (never an error: the sender logs its own
// failures). ctx carries the report's own time limit.
using ErrorReportSender = std::function<void(const Context& ctx, const ErrorReportFields& report)>;

// "NotInstalled" when Tailscale is not installed, else its version, or "Unknown" when that is blank.
[[nodiscard]] std::string reportedTailscaleVersion(const TailscaleSummary& summary);

}  // namespace kelvo::app
