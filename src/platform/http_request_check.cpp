#include "platform/http_request_check.h"

#include <algorithm>
#include <charconv>

namespace kelvo::platform::http {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

}  // namespace

std::optional<std::string> HeaderValue(const Headers& headers, std::string_view name) {
    for (const auto& header : headers)
        if (EqualFold(header.name, name)) return header.value;
    return std::nullopt;
}

std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& header : headers)
        if (EqualFold(header.name, name)) values.push_back(header.value);
    return values;
}

TransportError::TransportError(std::string method, std::string url, std::string detail, Error cause,
                               bool afterHeaders, int statusCode)
    : method_(std::move(method)), url_(std::move(url)), detail_(std::move(detail)), cause_(std::move(cause)),
      afterHeaders_(afterHeaders), statusCode_(statusCode) {}

std::string TransportError::Message() const {
    std::string op = method_.empty() ? std::string("Get") : method_.substr(0, 1);
    for (size_t i = 1; i < method_.size(); ++i) op.push_back(LowerAscii(method_[i]));
    return fmt::format("{} \"{}\": {}", op, url_, detail_);
}

namespace detail {

Result<Target> ParseTarget(std::string_view url) {
    auto invalid = [&](std::string_view why) {
        return Fail(errors::Errorf("parse \"{}\": {}", url, why));
    };
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return invalid("invalid character in URL");
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return invalid("missing protocol scheme");
    Target target;
    for (char c : url.substr(0, schemeEnd)) target.scheme.push_back(LowerAscii(c));
    if (target.scheme != "http" && target.scheme != "https")
        return invalid(fmt::format("unsupported protocol scheme \"{}\"", url.substr(0, schemeEnd)));
    std::string_view rest = url.substr(schemeEnd + 3);
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view pathAndQuery = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) return invalid("user information in URL is not supported");

    std::string_view portText;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return invalid("missing ']' in host");
        target.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return invalid("invalid character after host");
            portText = after.substr(1);
        }
    } else {
        size_t colon = authority.find(':');
        target.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (target.host.empty()) return invalid("missing host in URL");
    uint16_t defaultPort = target.scheme == "https" ? 443 : 80;
    target.port = defaultPort;
    if (!portText.empty()) {
        unsigned port = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
            return invalid(fmt::format("invalid port \":{}\" after host", portText));
        target.port = static_cast<uint16_t>(port);
    }
    bool v6 = target.host.find(':') != std::string::npos;
    target.hostHeader = v6 ? "[" + target.host + "]" : target.host;
    if (target.port != defaultPort) target.hostHeader += fmt::format(":{}", target.port);
    target.requestTarget = std::string(pathAndQuery);
    if (target.requestTarget.empty() || target.requestTarget[0] == '?') target.requestTarget.insert(0, "/");
    return target;
}

Result<Target> CheckRequest(const Request& request) {
    if (!IsToken(request.method)) return Fail(errors::Errorf("net/http: invalid method {:?}", request.method));
    Target target = TRY(ParseTarget(request.url));
    for (const auto& header : request.headers) {
        if (!IsToken(header.name)) return Fail(errors::Errorf("net/http: invalid header field name {:?}", header.name));
        if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return Fail(errors::Errorf("net/http: invalid header field value for {:?}", header.name));
        for (std::string_view reserved : {"Host", "Content-Length", "Transfer-Encoding"})
            if (EqualFold(header.name, reserved))
                return Fail(errors::Errorf("net/http: the {} header is written by the transport", reserved));
    }
    return target;
}

std::string DialAddress(const Target& target) {
    if (target.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", target.host, target.port);
    return fmt::format("{}:{}", target.host, target.port);
}

bool SendsContentLength(const Request& request) {
    return !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

std::string WireText(const Request& request, const Target& target, const Headers& headers) {
    std::string out = fmt::format("{} {} HTTP/1.1\r\n", request.method, target.requestTarget);
    for (const auto& header : headers) out += fmt::format("{}: {}\r\n", header.name, header.value);
    out += "\r\n";
    out += request.body;
    return out;
}

Error TransportFailure(const Request& request, std::string detail, Error cause, bool afterHeaders, int statusCode) {
    return Error(std::make_shared<TransportError>(request.method, request.url, std::move(detail), std::move(cause),
                                                  afterHeaders, statusCode));
}

Error TimeoutFailure(const Request& request, bool afterHeaders, int statusCode) {
    std::string detail = afterHeaders
                             ? "context deadline exceeded (Client.Timeout or context cancellation while reading body)"
                             : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
    return TransportFailure(request, std::move(detail), context::DeadlineExceeded(), afterHeaders, statusCode);
}

Error ContextFailure(const Request& request, const Error& ctxErr, bool afterHeaders, int statusCode) {
    return TransportFailure(request, ctxErr.Message(), ctxErr, afterHeaders, statusCode);
}

}  // namespace detail
}  // namespace kelvo::platform::http
