// The HTTP client of the program (members site, installer downloads): one request per call, bounded by a
// cancellation context and an overall time-out, headers sent in the caller's order, bodies read into
// memory up to a limit or streamed into a new file with its SHA-256. libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace kelvo::platform::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
// Ordered: sent in this order; received ones keep the peer's order and letter case.
using Headers = std::vector<Header>;

// The first value of name (ASCII letter case ignored), if any.
[[nodiscard]] std::optional<std::string> HeaderValue(const Headers& headers, std::string_view name);
// Every value of name, in order.
[[nodiscard]] std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string url;  // absolute http:// or https:// URL
    Headers headers;
    std::string body;  // sent with Content-Length when non-empty (and for POST, PUT and PATCH always)
};

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// Streams the body of a 200 reply into a file instead of memory.
struct Download {
    // Windows path of a file that must not exist yet (ERROR_FILE_EXISTS otherwise); its folder must.
    // Created only when the final reply is 200; removed again when the transfer fails.
    std::string path;
    // Bytes beyond this are not read; the reply then says truncated (no error).
    uint64_t maxBytes = std::numeric_limits<uint64_t>::max();
    // Optional. Called on the transfer's thread once the file is created (0 bytes) and after each chunk
    // written, with the bytes in the file and the size the reply announced (Content-Length, capped at
    // maxBytes; nullopt when it announced none). Never called once Do has returned; keep it short.
    std::function<void(uint64_t written, std::optional<uint64_t> total)> progress;
};

// The body size a reply's head announces (one valid Content-Length), capped at maxBytes.
[[nodiscard]] std::optional<uint64_t> AnnouncedDownloadSize(const Headers& headers, uint64_t maxBytes);

struct Options {
    // Overall limit for connecting, sending, waiting and reading the body; zero means none (ctx only).
    Duration timeout{0};
    // false: a 3xx reply is handed back as the reply (Location and body intact). true: up to 10
    // redirects are followed (http and https only); 301/302/303 turn a POST into a GET, as browsers do.
    bool followRedirects = false;
    // Most body bytes kept in memory. Reading stops there without error and the reply says truncated;
    // a body of exactly bodyLimit bytes is not truncated. With a download it bounds the body of a
    // non-200 reply (which is never written to the file).
    size_t bodyLimit = kNoLimit;
    std::optional<Download> download;
};

struct Response {
    int statusCode = 0;
    std::string reason;                 // "Found", as the server sent it (may be empty)
    std::string statusLine;             // "HTTP/1.1 302 Found"
    Headers headers;                    // of the final reply, names as received
    std::string body;                   // the body read into memory (empty when it went to the file)
    bool truncated = false;             // the body limit or the download cap cut the body short
    bool downloaded = false;            // the body went to Options::download->path
    uint64_t bytesWritten = 0;          // bytes in the downloaded file
    std::string sha256;                 // lower-case hex SHA-256 of the downloaded file
    std::string finalUrl;               // the URL of the final reply (differs after redirects)

    [[nodiscard]] std::optional<std::string> Header(std::string_view name) const {
        return HeaderValue(headers, name);
    }
};

// A failure to exchange the request with the server. Its message reads like Go's net/http:
//   Post "http://127.0.0.1:9/x": dial tcp 127.0.0.1:9: connect: connection refused
//   Get "http://...": context deadline exceeded (Client.Timeout exceeded while awaiting headers)
//   Get "http://...": context canceled
// The cause stays reachable: context::DeadlineExceeded() for the overall time-out, the context's own
// error for cancellation, net::ConnectionRefused() / net::HostNotFound() where they apply.
// Errors of the download file (exists, disk full) are NOT TransportErrors: they come back unchanged.
class TransportError final : public ErrorNode {
public:
    TransportError(std::string method, std::string url, std::string detail, Error cause, bool afterHeaders,
                   int statusCode);
    std::string Message() const override;
    Error Unwrap() const override { return cause_; }

    const std::string& Method() const { return method_; }
    const std::string& Url() const { return url_; }
    // True when the reply's head had arrived and reading its body failed.
    bool AfterHeaders() const { return afterHeaders_; }
    int StatusCode() const { return statusCode_; }

private:
    std::string method_, url_, detail_;
    Error cause_;
    bool afterHeaders_;
    int statusCode_;
};

// Sends request and returns the final reply with its body read (into memory or the download file).
// A non-2xx status is a reply, not an error. Errors: invalid request (bad URL or method, a header name
// or value with line breaks) as plain errors; every failure to talk to the server as TransportError;
// download file errors unchanged. Ending ctx aborts the transfer promptly. Safe to call concurrently.
[[nodiscard]] Result<Response> Do(const Context& ctx, const Request& request, const Options& options);

// The request as this transport writes it on the wire: request line (origin-form target), the
// transport's own headers and the request's headers in their order, an empty line and the body, lines
// ending in CRLF. An invalid request gives the same error as Do.
[[nodiscard]] Result<std::string> RenderRequest(const Request& request);

}  // namespace kelvo::platform::http
