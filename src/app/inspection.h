// The three summaries of the local tool inspection and the values they start from: each asks for
// action until a check has shown otherwise.
#pragma once

#include <string_view>

#include "app/snapshot.h"

namespace kelvo::app {

struct LocalToolSummaries {
    CertificateSummary certificate;
    TailscaleSummary tailscale;
    SVNSummary svn;
};

[[nodiscard]] CertificateSummary startingCertificateSummary();
[[nodiscard]] TailscaleSummary startingTailscaleSummary();
[[nodiscard]] SVNSummary startingSVNSummary(std::string_view dataFolder, std::string_view repositoryURL);

}  // namespace kelvo::app
