// The administrator panel's operations: diagnostics, verbose logging, runtime settings and manual
// provisioning data, and the support bundle. Each records its outcome for the panel (last result or last
// error) and answers with a fresh status; the single setup steps are in admin_actions.cpp.
#include "app/admin.h"

#include <map>

#include <fmt/chrono.h>

#include "app/app.h"
#include "app/error_text.h"
#include "app/settings_file.h"
#include "app/settings_rules.h"
#include "app/support_bundle.h"
#include "config/config.h"
#include "core/print_verbs.h"
#include "core/text.h"
#include "core/windows_path.h"
#include "platform/fs.h"

namespace kelvo::app {

AdminStatus App::adminStatus() const {
    AdminStatus status;
    Snapshot snapshot;
    {
        std::lock_guard lock(mu_);
        snapshot = snapshot_;
        status.Settings = settings_;
        status.HasProvisioningData = !credentials_.HeadscaleKey.empty() || !credentials_.SVNUsername.empty();
        status.LastResult = adminLastResult_;
        status.LastError = adminLastError_;
    }
    status.VerboseLogging = logger_ && logger_.Verbose();
    status.LogPath = logger_.Path();
    status.SettingsPath = adminSettingsPath().value_or("");
    status.IsAdmin = isElevated_ ? isElevated_() : false;
    status.DataFolder = snapshot.DataFolder;
    status.Tailscale = snapshot.Tailscale;
    status.SVN = snapshot.SVN;
    return status;
}

void App::setAdminResult(std::string_view result, std::string_view error) {
    std::lock_guard lock(mu_);
    adminLastResult_ = result;
    adminLastError_ = error;
}

api::ProvisionResponse App::currentCredentials() const {
    api::ProvisionResponse credentials;
    {
        std::lock_guard lock(mu_);
        credentials = credentials_;
    }
    credentials.Normalize();
    return credentials;
}

AdminStatus App::AdminGetStatus() const { return adminStatus(); }

AdminStatus App::AdminSetVerboseLogging(bool enabled) {
    if (logger_) logger_.SetVerbose(enabled);
    setAdminResult(fmt::format("Verbose logging enabled: {}", text::FormatBool(enabled)), "");
    return adminStatus();
}

Result<AdminStatus> App::AdminSetRuntimeSettings(const AdminSettingsInput& input) {
    std::string svnRepositoryURL(text::TrimSpace(input.SVNRepositoryURL));
    if (svnRepositoryURL.empty()) svnRepositoryURL = text::TrimSpace(config::DefaultSVNRepositoryURL);
    if (Error invalid = validateSVNRepositoryURL(svnRepositoryURL)) {
        setAdminResult("", invalid.Message());
        return Fail(invalid);
    }

    if (Error invalid = validateMembersBaseURL(input.MembersBaseURL)) {
        setAdminResult("", invalid.Message());
        return Fail(invalid);
    }
    std::string membersBaseURL = normalizeMembersBaseURL(input.MembersBaseURL);
    if (Error invalid = validateProvisioningURL(input.ProvisioningURL)) {
        setAdminResult("", invalid.Message());
        return Fail(invalid);
    }
    std::string provisioningURL = normalizeProvisioningURL(input.ProvisioningURL);
    std::string dataFolder = normalizeConnectOptions(ConnectOptions{.DataFolder = input.DataFolder}).DataFolder;

    // Saved before anything is applied: settings that would be lost at the next start are not taken.
    if (Error notSaved = persistAdminSettings(membersBaseURL, provisioningURL, svnRepositoryURL, dataFolder)) {
        setAdminResult("", std::string(kSettingsNotSaved) + notSaved.Message());
        return Fail(notSaved);
    }
    applyRuntimeSettings(membersBaseURL, provisioningURL, svnRepositoryURL);
    RuntimeSettings applied = currentSettings();
    setSnapshot([&](Snapshot& snapshot) {
        snapshot.DataFolder = dataFolder;
        snapshot.SVN.Folder = dataFolder;
        snapshot.Settings = applied;
        snapshot.SVN.RepositoryURL = applied.SVNRepositoryURL;
    });
    logger_.Infof("admin runtime settings saved path={} members_base_url={} provisioning_url={} svn_repository_url={} "
                  "data_folder={}",
                  text::Quote(adminSettingsPath().value_or("")), applied.MembersBaseURL, applied.ProvisioningURL,
                  applied.SVNRepositoryURL, text::Quote(dataFolder));
    setAdminResult(kRuntimeSettingsUpdated, "");
    return adminStatus();
}

Result<AdminStatus> App::AdminSetManualProvisioning(const ManualProvisioningInput& input) {
    // Blank fields stand for the defaults here too, so any one of them given resets the others.
    if (!input.MembersBaseURL.empty() || !input.ProvisioningURL.empty() || !input.SVNRepositoryURL.empty() ||
        !input.DataFolder.empty()) {
        TRY(AdminSetRuntimeSettings(AdminSettingsInput{
            .MembersBaseURL = input.MembersBaseURL,
            .ProvisioningURL = input.ProvisioningURL,
            .SVNRepositoryURL = input.SVNRepositoryURL,
            .DataFolder = input.DataFolder,
        }));
    }
    api::ProvisionResponse credentials{
        .SVNUsername = std::string(text::TrimSpace(input.SVNUsername)),
        .SVNPassword = input.SVNPassword,
        .HeadscaleKey = std::string(text::TrimSpace(input.HeadscaleKey)),
        .HeadscaleLoginKey = "",
        .SVNRepositoryURL = std::string(text::TrimSpace(input.SVNRepositoryURL)),
    };
    credentials.Normalize();
    {
        std::lock_guard lock(mu_);
        credentials_ = std::move(credentials);
    }
    setSnapshot([](Snapshot& snapshot) {
        snapshot.State = state::ReadyToUpdate;
        snapshot.Message = kManualProvisioningLoaded;
        snapshot.Detail = "Review the checks below, then run the needed manual actions.";
        snapshot.Error.clear();
    });
    setAdminResult(kManualProvisioningLoaded, "");
    return adminStatus();
}

AdminActionResult App::AdminRunAction(std::string_view action, ConnectOptions options) {
    return runAdminAction(action, std::move(options));
}

}  // namespace kelvo::app

namespace kelvo::app {

namespace {

namespace fs = platform::fs;

// A log grows past its rotation size during a long run; more than this is not needed to diagnose one.
constexpr size_t kBundleFileLimit = 8 * 1024 * 1024;

std::string prettyJSON(const nlohmann::ordered_json& document) {
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The newest installer log of each installer in the log folder ("tortoisesvn-install-<time>.log").
std::vector<std::string> latestInstallerLogs(const std::string& logFolder) {
    auto entries = fs::ListDir(logFolder);
    if (!entries) return {};
    std::map<std::string, std::string> newest;  // installer -> file name; the names sort by time
    for (const auto& entry : *entries) {
        size_t marker = entry.name.find("-install-");
        if (entry.isDir || marker == std::string::npos || !entry.name.ends_with(".log")) continue;
        std::string& kept = newest[entry.name.substr(0, marker)];
        if (entry.name > kept) kept = entry.name;
    }
    std::vector<std::string> names;
    for (const auto& [installer, name] : newest) names.push_back(name);
    return names;
}

}  // namespace

Result<std::string> App::saveSupportBundle(std::string_view folderText) {
    std::string folder(text::TrimSpace(folderText));
    if (folder.empty()) {
        if (!started()) return Fail(errors::New(std::string(kNotReady)));
        folder = TRY(host_->SelectFolder("Select Folder for the Support Bundle", ""));
        if (text::TrimSpace(folder).empty()) return std::string();
    }
    // A relative path would land wherever the process happens to run.
    if (!winpath::IsAbs(folder))
        return Fail(errors::Errorf("the support bundle folder must be a full path, not {}", text::Quote(folder)));
    folder = winpath::Clean(folder);

    const auto now = std::chrono::system_clock::now();
    api::ProvisionResponse credentials = currentCredentials();
    const std::vector<std::string> secrets{credentials.SVNPassword, credentials.HeadscaleKey,
                                           credentials.HeadscaleLoginKey};
    std::vector<BundleMember> members;
    auto addFile = [&](const std::string& path, const std::string& name) {
        if (path.empty()) return;
        if (auto content = fs::ReadFile(path, kBundleFileLimit)) members.push_back({name, *content});
    };
    const std::string logPath = logger_.Path();
    addFile(logPath, "logs/connect.log");
    addFile(logPath.empty() ? std::string() : logPath + ".1", "logs/connect.log.1");
    addFile(adminSettingsPath().value_or(""), "settings.json");
    members.push_back({"admin-status.json", prettyJSON(nlohmann::ordered_json(adminStatus()))});
    members.push_back({"snapshot.json", prettyJSON(nlohmann::ordered_json(GetSnapshot()))});
    if (!logPath.empty()) {
        for (const std::string& name : latestInstallerLogs(winpath::Dir(logPath)))
            addFile(winpath::Join({winpath::Dir(logPath), name}), "installers/" + name);
    }
    Snapshot snapshot = GetSnapshot();
    members.push_back({"versions.txt",
                       fmt::format("{} {}\nconfiguration: {}\ncreated: {}\nadministrator: {}\ntailscale: {}\n"
                                   "svn client: {} {}\n",
                                   kProductName, config::AppVersion, config::ConfigurationSource,
                                   fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(now)),
                                   text::FormatBool(isElevated_ ? isElevated_() : false),
                                   snapshot.Tailscale.Version.empty() ? "unknown" : snapshot.Tailscale.Version,
                                   snapshot.SVN.ClientName, snapshot.SVN.Version.empty() ? "unknown" : snapshot.SVN.Version)});
    // The log never holds these by design; the bundle leaves this machine, so it is checked once more.
    for (BundleMember& member : members) member.content = redactSecrets(std::move(member.content), secrets);

    std::string archive = TRY(buildZipArchive(members, now));
    TRY(fs::MkdirAll(folder));
    std::string path = winpath::Join({folder, supportBundleName(now)});
    TRY(fs::CreateExclusive(path, archive, fs::Access::OwnerOnly));
    logger_.Infof("admin support bundle saved path={} members={} bytes={}", text::Quote(path), members.size(),
                  archive.size());
    return path;
}

AdminActionResult App::AdminSaveSupportBundle(std::string_view folder) {
    Result<std::string> saved = saveSupportBundle(folder);
    if (!saved) {
        std::string message = "Support bundle could not be saved: " + userMessage(saved.error());
        setAdminResult("", message);
        logger_.Errorf("admin support bundle error={}", saved.error().Message());
        return AdminActionResult{.OK = false, .Message = message, .Status = adminStatus()};
    }
    if (saved->empty()) return AdminActionResult{.OK = true, .Message = "", .Status = adminStatus()};
    std::string message = "Support bundle saved: " + *saved;
    setAdminResult(message, "");
    return AdminActionResult{.OK = true, .Message = message, .Status = adminStatus()};
}

}  // namespace kelvo::app
