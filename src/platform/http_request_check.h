// What both HTTP transports agree on before anything is sent: the checks of a request, the parts of
// its URL that go on the wire, and the Go-style text of a transport failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace kelvo::platform::http::detail {

struct Target {
    std::string scheme;         // "http" or "https", lower case
    std::string host;           // without IPv6 brackets
    uint16_t port = 0;
    std::string hostHeader;     // host, bracketed when IPv6, with ":port" unless the scheme's default
    std::string requestTarget;  // path and query as written ("/" for an empty path); no fragment
};

// Parses an absolute http(s) URL. User information, white space and control characters are refused.
[[nodiscard]] Result<Target> ParseTarget(std::string_view url);

// Checks method, URL and headers (tokens for names, no line breaks in values, no Host, Content-Length
// or Transfer-Encoding: the transport writes those) and returns the URL's target.
[[nodiscard]] Result<Target> CheckRequest(const Request& request);

// "host:port" as a dialer names it ("[v6]:port").
[[nodiscard]] std::string DialAddress(const Target& target);

// Whether the transport writes Content-Length (non-empty body, or a method that always has a body).
[[nodiscard]] bool SendsContentLength(const Request& request);

// Request line, headers, empty line and body with CRLF line ends.
[[nodiscard]] std::string WireText(const Request& request, const Target& target, const Headers& headers);

// The Go-style failure: `Post "URL": detail` with cause reachable.
[[nodiscard]] Error TransportFailure(const Request& request, std::string detail, Error cause, bool afterHeaders,
                                     int statusCode);
// The text Go's client gives for its overall time-out at that point of the exchange.
[[nodiscard]] Error TimeoutFailure(const Request& request, bool afterHeaders, int statusCode);
// The caller's context ended: its own error is the cause.
[[nodiscard]] Error ContextFailure(const Request& request, const Error& ctxErr, bool afterHeaders, int statusCode);

}  // namespace kelvo::platform::http::detail
