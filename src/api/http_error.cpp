#include "api/http_error.h"

#include <memory>

#include <fmt/format.h>

namespace kelvo::api {

std::string HTTPError::Message() const {
    if (ServerMessage.empty()) return fmt::format("The provisioning server returned HTTP {}.", StatusCode);
    std::string text = fmt::format("The provisioning server returned HTTP {}: {}", StatusCode, ServerMessage);
    if (Redirected) text += " API redirects are not followed by the desktop app.";
    return text;
}

Error NewHTTPError(std::string url, int statusCode, std::string message, bool redirected) {
    return Error(std::make_shared<HTTPError>(std::move(url), statusCode, std::move(message), redirected));
}

}  // namespace kelvo::api
