// The error of a members-site reply outside 200-299. The application looks for it anywhere in an
// error chain to show the member which endpoint failed.
#pragma once

#include <string>

#include "core/error.h"

namespace kelvo::api {

class HTTPError final : public ErrorNode {
public:
    HTTPError(std::string url, int statusCode, std::string message, bool redirected)
        : URL(std::move(url)), StatusCode(statusCode), ServerMessage(std::move(message)), Redirected(redirected) {}

    std::string Message() const override;

    std::string URL;       // the address that was requested
    int StatusCode = 0;
    std::string ServerMessage;  // the Message field: text from the reply body, may be empty
    bool Redirected = false;  // the reply carried a non-empty Location header
};

[[nodiscard]] Error NewHTTPError(std::string url, int statusCode, std::string message, bool redirected);

}  // namespace kelvo::api
