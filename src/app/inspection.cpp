#include "app/inspection.h"

namespace kelvo::app {

CertificateSummary startingCertificateSummary() {
    return CertificateSummary{.NeedsAction = true, .Message = "App update trust could not be checked."};
}

TailscaleSummary startingTailscaleSummary() {
    return TailscaleSummary{.NeedsAction = true, .Message = "Tailscale status could not be checked."};
}

SVNSummary startingSVNSummary(std::string_view dataFolder, std::string_view repositoryURL) {
    return SVNSummary{
        .NeedsAction = true,
        .Folder = std::string(dataFolder),
        .RepositoryURL = std::string(repositoryURL),
        .ClientName = "TortoiseSVN",
        .Message = "SVN checks will start after Tailscale is connected.",
    };
}

}  // namespace kelvo::app
