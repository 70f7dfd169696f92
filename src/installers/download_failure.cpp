#include "installers/download_failure.h"

#include "platform/http.h"

namespace kelvo::installers {

downloadFailure classifyDownloadFailure(const Error& err) {
    const auto* transport = errors::As<platform::http::TransportError>(err);
    if (transport == nullptr) return {};
    const int status = transport->StatusCode();
    // A redirect being followed is not the final reply: its failure is one of the exchange.
    if (!transport->AfterHeaders() || status / 100 == 3 || status == 0) return {downloadFailureKind::Exchange, 0};
    if (status == 200) return {downloadFailureKind::Body, status};
    return {downloadFailureKind::Status, status};
}

}  // namespace kelvo::installers
