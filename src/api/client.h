// The one HTTP client of the members site: trades a sign-in's connection reference for credentials,
// loads the SVN folder manifest and reports failures. Shared by the settings operations and background
// tasks; every exchange reads the URL it needs once, at its start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/http_error.h"
#include "api/models.h"
#include "core/context.h"
#include "core/result.h"
#include "logsafe/logger.h"
#include "platform/http.h"
#include "system/device_info.h"

namespace kelvo::api {

// Overall limit of one members-site request: connecting, sending, waiting and reading the body.
inline constexpr std::chrono::seconds kRequestTimeout{20};
// Most bytes of a provisioning or manifest reply that are read; a longer body is cut there.
inline constexpr size_t kMaxResponseBytes = 1'048'576;
// Most bytes of an error report's reply that are read.
inline constexpr size_t kMaxReportReplyBytes = 4096;

struct ClientOptions {
    Duration requestTimeout = kRequestTimeout;
    // Folder manifest address; empty means the build-time SVNFoldersInfoURL (tests point it elsewhere).
    std::string svnFoldersInfoURL;
    // Supplies the operating system of an error report that lacks one; null means CollectDeviceInfo.
    std::function<system::DeviceInfo()> collectDeviceInfo;
};

class Client {
public:
    explicit Client(logsafe::Logger logger, ClientOptions options = {});
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // White space and every trailing "/" removed; an empty result means the build-time MembersBaseURL.
    void SetMembersBaseURL(std::string_view baseURL);
    [[nodiscard]] std::string MembersBaseURL() const;
    // White space removed (trailing "/" kept); an empty result means the default provisioning URL.
    void SetProvisioningURL(std::string_view provisioningURL);
    [[nodiscard]] std::string ProvisioningURL() const;

    // POSTs the connection reference, code verifier and device record; returns normalised credentials.
    [[nodiscard]] Result<ProvisionResponse> ExchangeProvisioning(const Context& ctx, const ProvisionRequest& request) const;
    // The top-level folders of the repository from the build-time manifest URL, validated.
    [[nodiscard]] Result<SVNFoldersResponse> GetSVNFolders(const Context& ctx) const;
    // Sends the report to the current members site; never fails towards the caller (failures are logged).
    void ReportError(const Context& ctx, const ErrorReport& report) const;

private:
    void logHTTPRequest(const platform::http::Request& request, std::string_view body) const;
    void logHTTPResponse(const platform::http::Request& request, const platform::http::Response& response,
                         std::string_view body, bool successfulProvisioning) const;
    void logHTTPError(const platform::http::Request& request, const Error& err) const;

    logsafe::Logger logger_;
    ClientOptions options_;
    mutable std::shared_mutex urlMu_;
    std::string membersBaseURL_;    // guarded by urlMu_
    std::string provisioningURL_;   // guarded by urlMu_
};

// A client on the build-time members site.
[[nodiscard]] std::unique_ptr<Client> NewClient(logsafe::Logger logger, ClientOptions options = {});

}  // namespace kelvo::api
