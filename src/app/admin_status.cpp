#include "app/admin_status.h"

#include "core/json_util.h"

namespace kelvo::app {

using ordered_json = nlohmann::ordered_json;

void to_json(ordered_json& out, const AdminStatus& status) {
    out = ordered_json::object();
    out["verbose_logging"] = status.VerboseLogging;
    out["log_path"] = status.LogPath;
    out["settings_path"] = status.SettingsPath;
    out["is_admin"] = status.IsAdmin;
    out["has_provisioning_data"] = status.HasProvisioningData;
    out["settings"] = status.Settings;
    out["data_folder"] = status.DataFolder;
    out["tailscale"] = status.Tailscale;
    out["svn"] = status.SVN;
    if (!status.LastResult.empty()) out["last_result"] = status.LastResult;
    if (!status.LastError.empty()) out["last_error"] = status.LastError;
}

void to_json(ordered_json& out, const AdminActionResult& result) {
    out = ordered_json::object();
    out["ok"] = result.OK;
    out["message"] = result.Message;
    out["status"] = result.Status;
}

Result<AdminSettingsInput> DecodeAdminSettingsInput(const nlohmann::json& value) {
    TRY(jsonutil::RequireObject(value));
    AdminSettingsInput input;
    TRY(jsonutil::ReadString(value, "members_base_url", input.MembersBaseURL));
    TRY(jsonutil::ReadString(value, "provisioning_url", input.ProvisioningURL));
    TRY(jsonutil::ReadString(value, "svn_repository_url", input.SVNRepositoryURL));
    TRY(jsonutil::ReadString(value, "data_folder", input.DataFolder));
    return input;
}

Result<ManualProvisioningInput> DecodeManualProvisioningInput(const nlohmann::json& value) {
    TRY(jsonutil::RequireObject(value));
    ManualProvisioningInput input;
    TRY(jsonutil::ReadString(value, "svn_username", input.SVNUsername));
    TRY(jsonutil::ReadString(value, "svn_password", input.SVNPassword));
    TRY(jsonutil::ReadString(value, "headscale_key", input.HeadscaleKey));
    TRY(jsonutil::ReadString(value, "members_base_url", input.MembersBaseURL));
    TRY(jsonutil::ReadString(value, "provisioning_url", input.ProvisioningURL));
    TRY(jsonutil::ReadString(value, "svn_repository_url", input.SVNRepositoryURL));
    TRY(jsonutil::ReadString(value, "data_folder", input.DataFolder));
    return input;
}

}  // namespace kelvo::app
