#include "app/connect_options.h"

#include <set>
#include <unordered_map>

#include "core/json_util.h"
#include "core/print_verbs.h"
#include "core/text.h"

namespace kelvo::app {

namespace {

using jsonutil::Json;
using jsonutil::OrderedJson;

Result<RuntimeSettings> decodeSettings(const Json& value) {
    TRY(jsonutil::RequireObject(value));
    RuntimeSettings settings;
    TRY(jsonutil::ReadString(value, "members_base_url", settings.MembersBaseURL));
    TRY(jsonutil::ReadString(value, "provisioning_url", settings.ProvisioningURL));
    TRY(jsonutil::ReadString(value, "svn_repository_url", settings.SVNRepositoryURL));
    return settings;
}

Result<SVNFolderOption> decodeFolder(const Json& value) {
    TRY(jsonutil::RequireObject(value));
    SVNFolderOption folder;
    TRY(jsonutil::ReadString(value, "name", folder.Name));
    TRY(jsonutil::ReadInt64(value, "size_bytes", folder.SizeBytes));
    TRY(jsonutil::ReadInt64(value, "estimated_size_bytes", folder.EstimatedSizeBytes));
    TRY(jsonutil::ReadBool(value, "required", folder.Required));
    return folder;
}

}  // namespace

void to_json(OrderedJson& out, const ConnectOptions& options) {
    out = OrderedJson::object();
    out["data_folder"] = options.DataFolder;
    jsonutil::SetIfTrue(out, "skip_vpn", options.SkipVPN);
    jsonutil::SetIfTrue(out, "skip_svn", options.SkipSVN);
    if (options.SelectedSVNFolders && !options.SelectedSVNFolders->empty())
        out["selected_svn_folders"] = *options.SelectedSVNFolders;
}

Result<ConnectOptions> DecodeConnectOptions(const Json& value) {
    TRY(jsonutil::RequireObject(value));
    ConnectOptions options;
    TRY(jsonutil::ReadString(value, "data_folder", options.DataFolder));
    TRY(jsonutil::ReadBool(value, "skip_vpn", options.SkipVPN));
    TRY(jsonutil::ReadBool(value, "skip_svn", options.SkipSVN));
    // A missing or null list means every folder; an empty list is a choice of none.
    if (const Json* member = jsonutil::FindMember(value, "selected_svn_folders"); member && !member->is_null()) {
        std::vector<std::string> selected;
        TRY(jsonutil::ReadStringList(value, "selected_svn_folders", selected));
        options.SelectedSVNFolders = std::move(selected);
    }
    return options;
}

std::string EncodeHandoff(const elevationHandoff& handoff) {
    OrderedJson out = OrderedJson::object();
    out["credentials"] = handoff.Credentials;
    out["options"] = handoff.Options;
    out["settings"] = handoff.Settings;
    jsonutil::SetIfNotZero(out, "svn_revision", handoff.SVNRevision);
    if (!handoff.SVNFolders.empty()) out["svn_folders"] = handoff.SVNFolders;
    jsonutil::SetIfTrue(out, "svn_folders_fallback", handoff.SVNFoldersFallback);
    return jsonutil::Marshal(out);
}

Result<elevationHandoff> DecodeHandoff(std::string_view text) {
    Json value = TRY(jsonutil::ParseStrict(text));
    TRY(jsonutil::RequireObject(value));
    elevationHandoff handoff;
    std::optional<Json> member;
    TRY(jsonutil::ReadObject(value, "credentials", member));
    if (member) handoff.Credentials = TRY(api::DecodeProvisionResponse(*member));
    TRY(jsonutil::ReadObject(value, "options", member));
    if (member) handoff.Options = TRY(DecodeConnectOptions(*member));
    TRY(jsonutil::ReadObject(value, "settings", member));
    if (member) handoff.Settings = TRY(decodeSettings(*member));
    TRY(jsonutil::ReadInt64(value, "svn_revision", handoff.SVNRevision));
    TRY(jsonutil::ReadArray(value, "svn_folders", member));
    if (member)
        for (const Json& folder : *member) handoff.SVNFolders.push_back(TRY(decodeFolder(folder)));
    TRY(jsonutil::ReadBool(value, "svn_folders_fallback", handoff.SVNFoldersFallback));
    return handoff;
}

Error missingTailscaleCredentials(const ConnectOptions& options, api::ProvisionResponse credentials) {
    credentials.Normalize();
    if (options.SkipVPN || !credentials.HeadscaleKey.empty()) return {};
    return errors::New("missing provisioning data: Headscale login key");
}

Error missingSVNCredentials(const ConnectOptions& options, api::ProvisionResponse credentials) {
    credentials.Normalize();
    if (options.SkipSVN || (!credentials.SVNUsername.empty() && !credentials.SVNPassword.empty())) return {};
    return errors::New("missing provisioning data: SVN credentials");
}

Result<FolderChoice> selectSVNFolders(const std::vector<SVNFolderOption>& folders,
                                      const std::optional<std::vector<std::string>>& selected) {
    FolderChoice choice;
    std::unordered_map<std::string, std::string> listedByLowerName;
    std::vector<std::string> requiredLowerNames;
    for (const auto& folder : folders) {
        choice.available.push_back(folder.Name);
        std::string lower = text::ToLower(folder.Name);
        listedByLowerName.try_emplace(lower, folder.Name);
        if (folder.Required) requiredLowerNames.push_back(lower);
    }
    if (!selected) {
        choice.selected = choice.available;
        return choice;
    }

    std::set<std::string> chosenLowerNames;
    for (const auto& entry : *selected) {
        std::string lower = text::ToLower(text::TrimSpace(entry));
        auto listed = listedByLowerName.find(lower);
        if (listed == listedByLowerName.end())
            return Fail(errors::New(fmt::format("SVN folder {} is no longer available", text::Quote(entry))));
        if (chosenLowerNames.insert(lower).second) choice.selected.push_back(listed->second);
    }
    for (const auto& required : requiredLowerNames) {
        if (!chosenLowerNames.contains(required))
            return Fail(errors::New(
                fmt::format("required SVN folder {} must be selected", text::Quote(listedByLowerName[required]))));
    }
    if (!folders.empty() && choice.selected.empty())
        return Fail(errors::New("at least one SVN folder must be selected"));
    return choice;
}

}  // namespace kelvo::app
