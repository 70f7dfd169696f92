// The three summaries of the local tool inspection and the values they start from: each asks for
// action until a check has shown otherwise.
#pragma once

#include <string_view>

#include "app/snapshot.h"
#include "signingtrust/service.h"
#include "tailscale/service.h"
#include "tortoisesvn/service.h"

namespace kelvo::app {

struct LocalToolSummaries {
    CertificateSummary certificate;
    TailscaleSummary tailscale;
    SVNSummary svn;
};

[[nodiscard]] CertificateSummary startingCertificateSummary();
[[nodiscard]] TailscaleSummary startingTailscaleSummary();
[[nodiscard]] SVNSummary startingSVNSummary(std::string_view dataFolder, std::string_view repositoryURL);

// The tools' own records as the snapshot shows them.
[[nodiscard]] CertificateSummary certificateSummaryOf(const signingtrust::Summary& trust);
[[nodiscard]] TailscaleSummary tailscaleSummaryOf(const tailscale::Summary& status);
[[nodiscard]] SVNSummary svnSummaryOf(const tortoisesvn::Summary& check);

}  // namespace kelvo::app
