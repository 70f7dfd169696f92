#include "api/models.h"

#include <array>
#include <utility>

#include "core/error.h"
#include "core/json_util.h"
#include "core/text.h"

namespace kelvo::api {

namespace {

using jsonutil::Json;
using jsonutil::OrderedJson;

std::string trimmed(std::string_view value) { return std::string(text::TrimSpace(value)); }

// The first of values that is not blank after trimming, trimmed; "" when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
    for (std::string_view value : values)
        if (std::string_view t = text::TrimSpace(value); !t.empty()) return std::string(t);
    return {};
}

// A nested credentials record: absent or null gives nothing, anything but an object is an error.
Error readNested(const Json& object, std::string_view name, std::optional<ProvisionResponse>& out) {
    std::optional<Json> nested;
    TRY(jsonutil::ReadObject(object, name, nested));
    if (nested) out = TRY(DecodeProvisionResponse(*nested));
    return {};
}

}  // namespace

void to_json(OrderedJson& out, const ProvisionRequest& request) {
    out = OrderedJson::object();
    out["conn_ref"] = request.ConnRef;
    out["code_verifier"] = request.CodeVerifier;
    OrderedJson system;
    to_json(system, request.System);
    out["system"] = system.is_object() ? system : OrderedJson::object();
}

void ProvisionResponse::Normalize() {
    SVNUsername = trimmed(SVNUsername);
    HeadscaleKey = trimmed(HeadscaleKey);
    HeadscaleLoginKey = trimmed(HeadscaleLoginKey);
    if (HeadscaleKey.empty()) HeadscaleKey = HeadscaleLoginKey;
    SVNRepositoryURL = trimmed(SVNRepositoryURL);
}

void to_json(OrderedJson& out, const ProvisionResponse& response) {
    out = OrderedJson::object();
    out["svn_username"] = response.SVNUsername;
    out["svn_password"] = response.SVNPassword;
    out["headscale_key"] = response.HeadscaleKey;
    jsonutil::SetIfNotEmpty(out, "headscale_login_key", response.HeadscaleLoginKey);
    jsonutil::SetIfNotEmpty(out, "svn_repository_url", response.SVNRepositoryURL);
}

Result<ProvisionResponse> DecodeProvisionResponse(const Json& object) {
    TRY(jsonutil::RequireObject(object));
    ProvisionResponse response;
    TRY(jsonutil::ReadString(object, "svn_username", response.SVNUsername));
    TRY(jsonutil::ReadString(object, "svn_password", response.SVNPassword));
    TRY(jsonutil::ReadString(object, "headscale_key", response.HeadscaleKey));
    TRY(jsonutil::ReadString(object, "headscale_login_key", response.HeadscaleLoginKey));
    TRY(jsonutil::ReadString(object, "svn_repository_url", response.SVNRepositoryURL));
    return response;
}

Result<provisioningEnvelope> DecodeProvisioningEnvelope(const Json& value) {
    provisioningEnvelope envelope;
    envelope.TopLevel = TRY(DecodeProvisionResponse(value));
    if (const Json* success = jsonutil::FindMember(value, "success"); success != nullptr && !success->is_null()) {
        if (!success->is_boolean())
            return Fail(errors::Errorf("json field \"success\": expected boolean, found {}", jsonutil::TypeName(*success)));
        envelope.Success = success->get<bool>();
    }
    TRY(jsonutil::ReadString(value, "error", envelope.Error));
    TRY(jsonutil::ReadString(value, "message", envelope.Message));
    TRY(readNested(value, "data", envelope.Data));
    TRY(readNested(value, "credentials", envelope.Credentials));
    TRY(readNested(value, "provisioning", envelope.Provisioning));
    TRY(readNested(value, "result", envelope.ResultRecord));
    TRY(readNested(value, "user", envelope.User));
    return envelope;
}

ProvisionResponse provisioningEnvelope::Flatten() const {
    std::vector<ProvisionResponse> candidates{TopLevel};
    for (const auto* nested : {&Data, &Credentials, &Provisioning, &ResultRecord, &User})
        if (nested->has_value()) candidates.push_back(**nested);
    for (auto& candidate : candidates) candidate.Normalize();

    ProvisionResponse merged;
    constexpr std::array fields = {&ProvisionResponse::SVNUsername, &ProvisionResponse::SVNPassword,
                                   &ProvisionResponse::HeadscaleKey, &ProvisionResponse::HeadscaleLoginKey,
                                   &ProvisionResponse::SVNRepositoryURL};
    for (auto field : fields) {
        for (const auto& candidate : candidates) {
            if (!(candidate.*field).empty()) {
                merged.*field = candidate.*field;
                break;
            }
        }
    }
    merged.Normalize();
    return merged;
}

Result<SVNFoldersResponse> DecodeSVNFoldersResponse(const Json& value) {
    TRY(jsonutil::RequireObject(value));
    SVNFoldersResponse manifest;
    TRY(jsonutil::ReadInt64(value, "revision", manifest.Revision));
    std::optional<Json> folders;
    TRY(jsonutil::ReadArray(value, "folders", folders));
    if (!folders) return manifest;
    for (const Json& entry : *folders) {
        SVNFolder folder;
        if (!entry.is_null()) {
            if (!entry.is_object())
                return Fail(errors::Errorf("json field \"folders\": expected object, found {}", jsonutil::TypeName(entry)));
            TRY(jsonutil::ReadString(entry, "name", folder.Name));
            TRY(jsonutil::ReadInt64(entry, "size_bytes", folder.SizeBytes));
            TRY(jsonutil::ReadBool(entry, "required", folder.Required));
        }
        manifest.Folders.push_back(std::move(folder));
    }
    return manifest;
}

namespace {

struct ReportLimit {
    std::string ErrorReport::*field;
    std::size_t maxRunes;
};
constexpr ReportLimit kReportLimits[] = {
    {&ErrorReport::Error, 1800},      {&ErrorReport::SVNUsername, 120}, {&ErrorReport::Stage, 120},
    {&ErrorReport::AppVersion, 60},   {&ErrorReport::OS, 80},           {&ErrorReport::OSVersion, 120},
    {&ErrorReport::TailscaleVersion, 120},
};

std::string clampString(std::string_view value, std::size_t maxRunes) {
    return std::string(text::TruncateRunes(value, maxRunes));
}

}  // namespace

void ErrorReport::Clamp() {
    for (const auto& limit : kReportLimits) this->*limit.field = clampString(text::TrimSpace(this->*limit.field), limit.maxRunes);
}

void to_json(OrderedJson& out, const ErrorReport& report) {
    out = OrderedJson::object();
    out["error"] = report.Error;
    out["svn_username"] = report.SVNUsername;
    out["stage"] = report.Stage;
    out["app_version"] = report.AppVersion;
    out["os"] = report.OS;
    out["os_version"] = report.OSVersion;
    out["tailscale_version"] = report.TailscaleVersion;
}

std::string readServerError(std::string_view body) {
    if (body.empty()) return {};
    if (auto parsed = jsonutil::ParseStrict(body); parsed && parsed->is_object()) {
        std::string error, message, detail, description;
        std::vector<std::string> list;
        // Each member is read on its own, so one of an unexpected type does not hide the others.
        (void)jsonutil::ReadString(*parsed, "error", error);
        (void)jsonutil::ReadString(*parsed, "message", message);
        (void)jsonutil::ReadString(*parsed, "detail", detail);
        (void)jsonutil::ReadString(*parsed, "error_description", description);
        (void)jsonutil::ReadStringList(*parsed, "errors", list);
        std::string joined = text::Join(list, "; ");
        if (std::string picked = firstNonEmpty({error, message, detail, description, joined}); !picked.empty())
            return picked;
    }
    return trimmed(body);
}

}  // namespace kelvo::api
