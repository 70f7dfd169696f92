#include "app/error_report.h"

#include "core/text.h"

namespace kelvo::app {

std::string reportedTailscaleVersion(const TailscaleSummary& summary) {
    if (!summary.Installed) return "NotInstalled";
    std::string_view version = text::TrimSpace(summary.Version);
    return version.empty() ? std::string("Unknown") : std::string(version);
}

}  // namespace kelvo::app
