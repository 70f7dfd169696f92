// The wire records of the members site: the provisioning request and its reply, the SVN folder manifest,
// the error report and the error body of a failed reply. Members are matched by exact name first and then
// without letter case; unknown members are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "system/device_info.h"

namespace kelvo::api {

// Compact JSON, members in this order: conn_ref, code_verifier, system (always present).
struct ProvisionRequest {
    std::string ConnRef;
    std::string CodeVerifier;
    system::DeviceInfo System;

    bool operator==(const ProvisionRequest&) const = default;
};
void to_json(nlohmann::ordered_json& out, const ProvisionRequest& request);

// The credentials of one sign-in. Also the form in which they travel in the hand-off file.
struct ProvisionResponse {
    std::string SVNUsername;        // "svn_username", trimmed
    std::string SVNPassword;        // "svn_password", exactly as received: never trimmed
    std::string HeadscaleKey;       // "headscale_key", trimmed; a blank one takes HeadscaleLoginKey
    std::string HeadscaleLoginKey;  // "headscale_login_key", trimmed; omitted from written JSON when empty
    std::string SVNRepositoryURL;   // "svn_repository_url", trimmed; omitted from written JSON when empty

    // Normalises the record in place (the forms noted above).
    void Normalize();

    bool operator==(const ProvisionResponse&) const = default;
};
void to_json(nlohmann::ordered_json& out, const ProvisionResponse& response);
// Reads the five members of a JSON object (wrong member types are errors); does not normalise.
[[nodiscard]] Result<ProvisionResponse> DecodeProvisionResponse(const nlohmann::json& object);

// The reply of the provisioning exchange: credentials at the top level or nested under one of five
// members, plus a success flag and failure texts.
struct provisioningEnvelope {
    ProvisionResponse TopLevel;
    std::optional<bool> Success;  // absent or null: successful
    std::string Error;
    std::string Message;
    std::optional<ProvisionResponse> Data;
    std::optional<ProvisionResponse> Credentials;
    std::optional<ProvisionResponse> Provisioning;
    std::optional<ProvisionResponse> ResultRecord;  // "result"
    std::optional<ProvisionResponse> User;

    // Field by field, the first candidate (top level, data, credentials, provisioning, result, user)
    // with a non-empty value supplies it; each candidate is normalised first, the merge again.
    [[nodiscard]] ProvisionResponse Flatten() const;
};
[[nodiscard]] Result<provisioningEnvelope> DecodeProvisioningEnvelope(const nlohmann::json& value);

struct SVNFolder {
    std::string Name;
    std::int64_t SizeBytes = 0;
    bool Required = false;

    bool operator==(const SVNFolder&) const = default;
};

struct SVNFoldersResponse {
    std::int64_t Revision = 0;
    std::vector<SVNFolder> Folders;

    bool operator==(const SVNFoldersResponse&) const = default;
};
[[nodiscard]] Result<SVNFoldersResponse> DecodeSVNFoldersResponse(const nlohmann::json& value);

// What the members site is told about a failure. Every member is always written, in this order.
struct ErrorReport {
    std::string Error;             // "error", at most 1800 code points; an empty one is not sent
    std::string SVNUsername;       // "svn_username", 120
    std::string Stage;             // "stage", 120
    std::string AppVersion;        // "app_version", 60; the client always sends its build version
    std::string OS;                // "os", 80
    std::string OSVersion;         // "os_version", 120
    std::string TailscaleVersion;  // "tailscale_version", 120

    // Trims every field and cuts it to its limit in Unicode code points.
    void Clamp();

    bool operator==(const ErrorReport&) const = default;
};
void to_json(nlohmann::ordered_json& out, const ErrorReport& report);

// The first non-blank of "error", "message", "detail", "error_description" and the "errors" entries
// joined with "; "; otherwise the whole body trimmed; "" for an empty body.
[[nodiscard]] std::string readServerError(std::string_view body);

}  // namespace kelvo::api
