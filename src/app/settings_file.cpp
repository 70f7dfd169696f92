#include "app/settings_file.h"

#include "app/settings_rules.h"
#include "config/config.h"
#include "core/json_util.h"
#include "core/text.h"
#include "core/windows_path.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kelvo::app {

namespace fs = platform::fs;

namespace {

// Larger files are not settings files this client wrote; treat them as unreadable.
constexpr size_t kMaxSettingsBytes = 1 << 20;

struct SavedValues {
    std::string membersBaseURL, provisioningURL, svnRepositoryURL, dataFolder;
};

Result<SavedValues> parseSettings(std::string_view content) {
    jsonutil::Json document = TRY(jsonutil::ParseStrict(content));
    TRY(jsonutil::RequireObject(document));
    SavedValues saved;
    TRY(jsonutil::ReadString(document, "members_base_url", saved.membersBaseURL));
    TRY(jsonutil::ReadString(document, "provisioning_url", saved.provisioningURL));
    TRY(jsonutil::ReadString(document, "svn_repository_url", saved.svnRepositoryURL));
    TRY(jsonutil::ReadString(document, "data_folder", saved.dataFolder));
    return saved;
}

}  // namespace

Result<std::string> adminSettingsPath() {
    std::string folder = platform::env::Getenv("LOCALAPPDATA").value_or("");
    if (folder.empty()) {
        folder = platform::env::Getenv("APPDATA").value_or("");
        if (folder.empty()) return Fail(errors::New("%AppData% is not defined"));
    }
    return winpath::Join({folder, "OrvaleKelvoConnect", "settings.json"});
}

PersistedSettings loadPersistedAdminSettings() {
    auto path = adminSettingsPath();
    if (!path) return PersistedSettings{defaultRuntimeSettings(), defaultDataFolder()};
    return loadSettingsFile(*path);
}

PersistedSettings loadSettingsFile(std::string_view path) {
    auto content = fs::ReadFile(path, kMaxSettingsBytes + 1);
    if (!content || content->size() > kMaxSettingsBytes) return PersistedSettings{defaultRuntimeSettings(), defaultDataFolder()};
    return decodeSettingsFile(*content);
}

PersistedSettings decodeSettingsFile(std::string_view content) {
    PersistedSettings loaded{defaultRuntimeSettings(), defaultDataFolder()};
    auto saved = parseSettings(content);
    if (!saved) return loaded;

    // A saved address the settings form would refuse (a host with a space, say) counts as unset: kept,
    // it would be used as it is and written back as a different address at the next save.
    if (!saved->membersBaseURL.empty() && !validateMembersBaseURL(saved->membersBaseURL))
        loaded.settings.MembersBaseURL = normalizeSavedMembersBaseURL(saved->membersBaseURL);
    if (!saved->provisioningURL.empty() && !validateProvisioningURL(saved->provisioningURL))
        loaded.settings.ProvisioningURL = normalizeProvisioningURL(saved->provisioningURL);
    else
        loaded.settings.ProvisioningURL = config::ProvisionURL(loaded.settings.MembersBaseURL);
    // A repository URL svn must not be given (another scheme than http/https) leaves the build's.
    if (!saved->svnRepositoryURL.empty() && !validateSVNRepositoryURL(saved->svnRepositoryURL))
        loaded.settings.SVNRepositoryURL = std::string(text::TrimSpace(saved->svnRepositoryURL));
    if (!saved->dataFolder.empty()) loaded.dataFolder = normalizeFolder(saved->dataFolder);
    return loaded;
}

Error persistAdminSettings(std::string_view membersBaseURL, std::string_view provisioningURL,
                           std::string_view svnRepositoryURL, std::string_view dataFolder) {
    std::string path = TRY(adminSettingsPath());
    return writeSettingsFile(path, membersBaseURL, provisioningURL, svnRepositoryURL, dataFolder);
}

Error writeSettingsFile(std::string_view path, std::string_view membersBaseURL, std::string_view provisioningURL,
                        std::string_view svnRepositoryURL, std::string_view dataFolder) {
    TRY(fs::MkdirAll(winpath::Dir(path)));
    std::string content = encodeSettingsFile(membersBaseURL, provisioningURL, svnRepositoryURL, dataFolder);

    // Written beside the file and renamed over it, so a crash or a second instance never leaves half
    // a file behind.
    std::string temporary = TRY(fs::MakeTempFile(winpath::Dir(path), "settings-", ".json.tmp"));
    if (Error err = fs::WriteFile(temporary, content)) {
        fs::RemoveFile(temporary).Ignore();
        return err;
    }
    if (Error err = fs::Rename(temporary, path)) {
        fs::RemoveFile(temporary).Ignore();
        return err;
    }
    return {};
}

std::string encodeSettingsFile(std::string_view membersBaseURL, std::string_view provisioningURL,
                               std::string_view svnRepositoryURL, std::string_view dataFolder) {
    jsonutil::OrderedJson document = jsonutil::OrderedJson::object();
    document["members_base_url"] = normalizeMembersBaseURL(membersBaseURL);
    document["provisioning_url"] = normalizeProvisioningURL(provisioningURL);
    document["svn_repository_url"] = std::string(text::TrimSpace(svnRepositoryURL));
    document["data_folder"] = normalizeFolder(dataFolder);
    return jsonutil::Marshal(document, {.indent = 2}) + "\n";
}

}  // namespace kelvo::app
