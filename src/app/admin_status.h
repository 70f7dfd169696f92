// The records of the hidden administrator panel: what it shows (AdminStatus), what an action returns,
// and the two forms it sends. The page receives and sends them as JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/runtime_settings.h"
#include "app/snapshot.h"
#include "core/result.h"

namespace kelvo::app {

struct AdminStatus {
    bool VerboseLogging = false;
    std::string LogPath;
    std::string SettingsPath;
    bool IsAdmin = false;
    bool HasProvisioningData = false;
    RuntimeSettings Settings;
    std::string DataFolder;
    TailscaleSummary Tailscale;
    SVNSummary SVN;
    std::string LastResult;  // "last_result", left out when empty
    std::string LastError;   // "last_error", left out when empty

    bool operator==(const AdminStatus&) const = default;
};

struct AdminActionResult {
    bool OK = false;
    std::string Message;
    AdminStatus Status;
};

struct AdminSettingsInput {
    std::string MembersBaseURL;
    std::string ProvisioningURL;
    std::string SVNRepositoryURL;
    std::string DataFolder;
};

struct ManualProvisioningInput {
    std::string SVNUsername;
    std::string SVNPassword;
    std::string HeadscaleKey;
    std::string MembersBaseURL;
    std::string ProvisioningURL;
    std::string SVNRepositoryURL;
    std::string DataFolder;
};

void to_json(nlohmann::ordered_json& out, const AdminStatus& status);
void to_json(nlohmann::ordered_json& out, const AdminActionResult& result);

// The page's arguments: unknown members ignored, names matched exactly and then without letter case,
// a member of another type than string is an error. null decodes to an empty form.
[[nodiscard]] Result<AdminSettingsInput> DecodeAdminSettingsInput(const nlohmann::json& value);
[[nodiscard]] Result<ManualProvisioningInput> DecodeManualProvisioningInput(const nlohmann::json& value);

}  // namespace kelvo::app
