// Formatting of members-site exchanges for the diagnostic log: the request as it goes on the wire, a
// PowerShell line that replays it with curl, and the response's headers and body. Pure functions; the
// client writes their results only while verbose logging is on. Credentials stay out: the code verifier
// is shown as "[redacted]" and a successful provisioning reply's body is never shown.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/result.h"
#include "platform/http.h"

namespace kelvo::api {

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kOmittedProvisioningBody =
    "[omitted: successful provisioning response contains credentials]";

// body with the value of a top-level "code_verifier" member replaced by "[redacted]"; a body that is not a
// JSON object, or has no such member, comes back unchanged.
[[nodiscard]] std::string withholdCodeVerifier(std::string_view body);

// body with the values of credential members ("svn_password", "headscale_key", "headscale_login_key") at
// any depth replaced by "[redacted]"; anything else comes back unchanged. A members site may put
// credentials into a reply that is not a success, and those bodies are logged.
[[nodiscard]] std::string withholdCredentials(std::string_view body);

// The request with body (verifier withheld) as the transport writes it, CRLF line ends.
[[nodiscard]] Result<std::string> dumpHTTPRequest(const platform::http::Request& request, std::string_view body);
// curl.exe --request 'M' --url 'U' [--header 'N: V']... [--data-raw 'B'], headers sorted by name.
[[nodiscard]] std::string formatPowerShellCurl(const platform::http::Request& request, std::string_view body);
// Quoted JSON object of name -> [values], names in canonical form and ascending byte order.
[[nodiscard]] std::string formatHTTPHeaders(const platform::http::Headers& headers);
// Quoted trimmed body; JSON (by content type or content) written compactly.
[[nodiscard]] std::string formatHTTPBody(std::string_view body, std::string_view contentType);
// The omission text for a successful provisioning reply; otherwise formatHTTPBody of the body with its
// credentials withheld.
[[nodiscard]] std::string formatHTTPResponseBody(std::string_view body, std::string_view contentType,
                                                 bool successfulProvisioning);
// A single-quoted PowerShell literal: every ' doubled.
[[nodiscard]] std::string quotePowerShell(std::string_view text);

// JSON text without insignificant white space, string contents kept byte for byte; an error for
// anything that is not exactly one JSON value.
[[nodiscard]] Result<std::string> compactJSON(std::string_view body);
// The name of the outermost error's type, for the log.
[[nodiscard]] std::string errorTypeName(const Error& err);
// Path and query of rawURL as sent in the request line; "" when it does not parse.
[[nodiscard]] std::string requestURI(std::string_view rawURL);

}  // namespace kelvo::api
