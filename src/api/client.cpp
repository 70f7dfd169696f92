#include "api/client.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "api/http_diagnostics.h"
#include "config/config.h"
#include "core/json_util.h"
#include "core/print_verbs.h"
#include "core/text.h"

namespace kelvo::api {

namespace http = platform::http;

namespace {

std::string userAgent() { return fmt::format("Orvale-Kelvo-Vedivov/{}", config::AppVersion); }

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

bool wasRedirected(const http::Response& response) {
    auto location = response.Header("Location");
    return location && !location->empty();
}

Error httpErrorOf(const std::string& url, const http::Response& response) {
    return NewHTTPError(url, response.statusCode, readServerError(response.body), wasRedirected(response));
}

// A failure of the exchange that happened after the reply's head had arrived: the body could not be read.
const http::TransportError* bodyReadFailure(const Error& err) {
    const auto* transport = errors::As<http::TransportError>(err);
    return transport != nullptr && transport->AfterHeaders() ? transport : nullptr;
}

// The first non-blank of values, trimmed.
std::string firstNonBlank(std::initializer_list<std::string_view> values) {
    for (std::string_view value : values)
        if (std::string_view t = text::TrimSpace(value); !t.empty()) return std::string(t);
    return {};
}

// Only the first JSON value of a provisioning reply counts; whatever follows it is ignored.
Result<provisioningEnvelope> decodeEnvelope(std::string_view body) {
    jsonutil::Json value = TRY(jsonutil::ParseFirstValue(body));
    return DecodeProvisioningEnvelope(value);
}

Result<SVNFoldersResponse> decodeManifest(std::string_view body) {
    jsonutil::Json value = TRY(jsonutil::ParseStrict(body));
    return DecodeSVNFoldersResponse(value);
}

Error validateFolders(std::vector<SVNFolder>& folders) {
    std::vector<std::string> seen;
    for (auto& folder : folders) {
        folder.Name = std::string(text::TrimSpace(folder.Name));
        const std::string& name = folder.Name;
        std::string lower = text::ToLower(name);
        bool invalid = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                       name.find('\\') != std::string::npos || folder.SizeBytes < 0 ||
                       std::find(seen.begin(), seen.end(), lower) != seen.end();
        if (invalid) return errors::New("the SVN folder server returned an invalid folder entry");
        seen.push_back(std::move(lower));
    }
    return {};
}

}  // namespace

Client::Client(logsafe::Logger logger, ClientOptions options)
    : logger_(std::move(logger)),
      options_(std::move(options)),
      membersBaseURL_(config::MembersBaseURL),
      provisioningURL_(config::ProvisionURL(config::MembersBaseURL)) {}

std::unique_ptr<Client> NewClient(logsafe::Logger logger, ClientOptions options) {
    return std::make_unique<Client>(std::move(logger), std::move(options));
}

void Client::SetMembersBaseURL(std::string_view baseURL) {
    std::string value(text::TrimRightChar(text::TrimSpace(baseURL), '/'));
    if (value.empty()) value = std::string(config::MembersBaseURL);
    std::unique_lock lock(urlMu_);
    membersBaseURL_ = std::move(value);
}

std::string Client::MembersBaseURL() const {
    std::shared_lock lock(urlMu_);
    return membersBaseURL_.empty() ? std::string(config::MembersBaseURL) : membersBaseURL_;
}

void Client::SetProvisioningURL(std::string_view provisioningURL) {
    std::string value(text::TrimSpace(provisioningURL));
    if (value.empty()) value = config::ProvisionURL();
    std::unique_lock lock(urlMu_);
    provisioningURL_ = std::move(value);
}

std::string Client::ProvisioningURL() const {
    std::shared_lock lock(urlMu_);
    return provisioningURL_.empty() ? config::ProvisionURL() : provisioningURL_;
}

Result<ProvisionResponse> Client::ExchangeProvisioning(const Context& ctx, const ProvisionRequest& provisionRequest) const {
    jsonutil::OrderedJson encoded = provisionRequest;
    std::string body = jsonutil::Marshal(encoded);

    std::string target = ProvisioningURL();
    logger_.Infof("provision exchange starting url={}", target);

    http::Request request{
        .method = "POST",
        .url = target,
        .headers = {{"Content-Type", "application/json"},
                    {"Accept", "application/json"},
                    {"Cache-Control", "no-store"},
                    {"User-Agent", userAgent()},
                    {"X-Kelvo-Vedivov-Version", std::string(config::AppVersion)}},
        .body = body,
    };
    TRY(http::RenderRequest(request));  // a request that cannot be built fails as it is
    logHTTPRequest(request, body);

    auto sent = http::Do(ctx, request, {.timeout = options_.requestTimeout, .followRedirects = false,
                                        .bodyLimit = kMaxResponseBytes});
    if (!sent) {
        if (const auto* readFailure = bodyReadFailure(sent.error())) {
            logger_.Infof("provision exchange completed url={} status={}", target, readFailure->StatusCode());
            return Fail(errors::Wrap(sent.error(), "The provisioning server response could not be read: %w"));
        }
        logHTTPError(request, sent.error());
        return Fail(errors::Wrap(sent.error(), "Orvale Kelvo Vedivov could not reach the provisioning server: %w"));
    }
    const http::Response& response = *sent;
    logger_.Infof("provision exchange completed url={} status={}", target, response.statusCode);
    logHTTPResponse(request, response, response.body, isSuccessStatus(response.statusCode));

    if (!isSuccessStatus(response.statusCode)) return Fail(httpErrorOf(target, response));

    auto envelope = decodeEnvelope(response.body);
    if (!envelope) return Fail(errors::Wrap(envelope.error(), "The provisioning server returned malformed data: %w"));

    if (envelope->Success == false) {
        std::string message = firstNonBlank({std::string_view(envelope->Error), std::string_view(envelope->Message)});
        if (message.empty()) message = "The provisioning server reported an unsuccessful response.";
        return Fail(errors::New(message));
    }
    ProvisionResponse credentials = envelope->Flatten();
    if (credentials.SVNUsername.empty() || credentials.SVNPassword.empty() || credentials.HeadscaleKey.empty())
        return Fail(errors::New("The provisioning server response was missing required credentials."));
    return credentials;
}

Result<SVNFoldersResponse> Client::GetSVNFolders(const Context& ctx) const {
    std::string target(text::TrimSpace(options_.svnFoldersInfoURL.empty() ? config::SVNFoldersInfoURL
                                                                           : std::string_view(options_.svnFoldersInfoURL)));
    if (target.empty()) return Fail(errors::New("SVN folders information URL is not configured"));

    http::Request request{
        .method = "GET",
        .url = target,
        .headers = {{"Accept", "application/json"}, {"Cache-Control", "no-store"}, {"User-Agent", userAgent()}},
    };
    TRY(http::RenderRequest(request));
    logHTTPRequest(request, {});

    auto sent = http::Do(ctx, request, {.timeout = options_.requestTimeout, .followRedirects = false,
                                        .bodyLimit = kMaxResponseBytes});
    if (!sent) {
        if (bodyReadFailure(sent.error()))
            return Fail(errors::Wrap(sent.error(), "the SVN folder response could not be read: %w"));
        logHTTPError(request, sent.error());
        return Fail(errors::Wrap(sent.error(), "Orvale Kelvo Vedivov could not load the SVN folder list: %w"));
    }
    const http::Response& response = *sent;
    logHTTPResponse(request, response, response.body, false);

    if (!isSuccessStatus(response.statusCode)) return Fail(httpErrorOf(target, response));

    auto manifest = decodeManifest(response.body);
    if (!manifest) return Fail(errors::Wrap(manifest.error(), "the SVN folder server returned malformed data: %w"));
    if (manifest->Folders.empty()) return Fail(errors::New("the SVN folder server returned no folders"));
    TRY(validateFolders(manifest->Folders));
    return std::move(*manifest);
}

void Client::ReportError(const Context& ctx, const ErrorReport& original) const {
    // A report without an error text is never sent; decide that before the costly device look-up.
    if (text::TrimSpace(original.Error).empty()) return;

    ErrorReport report = original;
    report.AppVersion = std::string(config::AppVersion);
    if (report.OS.empty() || report.OSVersion.empty()) {
        system::DeviceInfo device = options_.collectDeviceInfo ? options_.collectDeviceInfo() : system::CollectDeviceInfo();
        if (report.OS.empty()) report.OS = firstNonBlank({device.OperatingSystem, "Windows"});
        if (report.OSVersion.empty()) report.OSVersion = firstNonBlank({device.OperatingSystemVersion, "Unknown"});
    }
    if (report.TailscaleVersion.empty()) report.TailscaleVersion = "NotInstalled";
    if (report.Stage.empty()) report.Stage = "unknown";
    report.Clamp();
    if (report.Error.empty()) return;

    jsonutil::OrderedJson encoded = report;
    std::string body = jsonutil::Marshal(encoded);
    http::Request request{
        .method = "POST",
        .url = config::ErrorReportURL(MembersBaseURL()),
        .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
        .body = body,
    };
    if (!http::RenderRequest(request)) return;
    logHTTPRequest(request, body);

    auto sent = http::Do(ctx, request, {.timeout = options_.requestTimeout, .followRedirects = false,
                                        .bodyLimit = kMaxReportReplyBytes});
    if (!sent) {
        logHTTPError(request, sent.error());
        logger_.Errorf("error report failed at stage {}: {}", text::Quote(report.Stage), sent.error());
        return;
    }
    logHTTPResponse(request, *sent, sent->body, false);
}

void Client::logHTTPRequest(const http::Request& request, std::string_view body) const {
    if (!logger_ || request.url.empty() || !logger_.Verbose()) return;
    if (auto dump = dumpHTTPRequest(request, body))
        logger_.Debugf("http request wire={}", text::Quote(*dump));
    else
        logger_.Debugf("http request dump failed method={} url={} error={}", request.method, request.url, dump.error());
    logger_.Debugf("http request replay_powershell={}", formatPowerShellCurl(request, body));
}

void Client::logHTTPResponse(const http::Request& request, const http::Response& response, std::string_view body,
                             bool successfulProvisioning) const {
    if (!logger_ || request.url.empty() || !logger_.Verbose()) return;
    logger_.Debugf("http response method={} url={} path={} status={} headers={} bytes={} body={}", request.method,
                   request.url, requestURI(request.url), response.statusCode, formatHTTPHeaders(response.headers),
                   body.size(),
                   formatHTTPResponseBody(body, response.Header("Content-Type").value_or(""), successfulProvisioning));
}

void Client::logHTTPError(const http::Request& request, const Error& err) const {
    if (!logger_ || request.url.empty() || !err) return;
    logger_.Errorf("http connection error method={} url={} path={} error_type={} error={}", request.method, request.url,
                   requestURI(request.url), errorTypeName(err), err);
}

}  // namespace kelvo::api
