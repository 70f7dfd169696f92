// The administrator panel's operations on a started App: status, verbose logging, runtime settings,
// manual provisioning data, and the action words that fail before any tool is asked.
#include <atomic>
#include <gtest/gtest.h>

#include "admin_internals.h"
#include "app/admin.h"
#include "app/settings_file.h"
#include "app/settings_rules.h"
#include "app_internals.h"
#include "config/config.h"
#include "core/print_verbs.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

namespace fs = platform::fs;

class AdminTest : public test::HostTest {
protected:
    void SetUp() override {
        host.SetEnv("LOCALAPPDATA", host.ScratchDir());
        app = NewTestApp();
        app->Startup(Context::Background(), shellHost);
        ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH")) << testing::PrintToString(shellHost.States());
        AppInternals::setReportSender(*app, [this](const Context&, const ErrorReportFields&) { ++reports; });
    }
    void TearDown() override { app->Shutdown(Context::Background()); }

    std::string settingsPath() const { return host.ScratchDir() + "\\OrvaleKelvoConnect\\settings.json"; }
    std::string log() const { return fs::ReadFile(AppInternals::logger(*app).Path()).value_or(""); }

    RecordingHost shellHost;
    std::unique_ptr<App> app;
    std::atomic<int> reports{0};
};

TEST_F(AdminTest, StatusShowsLogSettingsLocationAndHeldData) {
    AdminInternals::setElevated(*app, true);
    AdminStatus status = app->AdminGetStatus();
    EXPECT_FALSE(status.VerboseLogging);
    EXPECT_EQ(status.LogPath, AppInternals::logger(*app).Path());
    EXPECT_EQ(status.SettingsPath, settingsPath());
    EXPECT_TRUE(status.IsAdmin);
    EXPECT_FALSE(status.HasProvisioningData);
    EXPECT_EQ(status.Settings, AppInternals::currentSettings(*app));
    EXPECT_EQ(status.DataFolder, "C:\\Kelvorn");
    EXPECT_EQ(status.Tailscale, app->GetSnapshot().Tailscale);
    EXPECT_EQ(status.SVN, app->GetSnapshot().SVN);
    nlohmann::ordered_json json = status;
    EXPECT_FALSE(json.contains("last_result"));
    EXPECT_FALSE(json.contains("last_error"));

    struct Case {
        api::ProvisionResponse held;
        bool want;
    } cases[] = {
        {{}, false},
        {{.SVNPassword = "only-a-password"}, false},
        {{.HeadscaleKey = "hskey-1"}, true},
        {{.SVNUsername = "ana"}, true},
    };
    for (const auto& c : cases) {
        AdminInternals::setCredentials(*app, c.held);
        EXPECT_EQ(app->AdminGetStatus().HasProvisioningData, c.want) << c.held.SVNUsername << c.held.HeadscaleKey;
    }
}

TEST_F(AdminTest, VerboseLoggingIsSwitchedAndReported) {
    for (bool enabled : {true, false}) {
        AdminStatus status = app->AdminSetVerboseLogging(enabled);
        EXPECT_EQ(status.VerboseLogging, enabled);
        EXPECT_EQ(status.LastResult, enabled ? "Verbose logging enabled: true" : "Verbose logging enabled: false");
        EXPECT_EQ(status.LastError, "");
    }
}

TEST_F(AdminTest, AllEmptySettingsSaveAndApplyTheDefaultsAndKeepTheFolder) {
    Result<AdminStatus> moved = app->AdminSetRuntimeSettings({.MembersBaseURL = "localhost:8443/",
                                                             .ProvisioningURL = "127.0.0.1:9/x/",
                                                             .SVNRepositoryURL = "  https://svn.example.org/r  ",
                                                             .DataFolder = "D:/Team//Kelvo/"});
    ASSERT_TRUE(moved) << moved.error().Message();
    EXPECT_EQ(moved->Settings.MembersBaseURL, "http://localhost:8443");
    EXPECT_EQ(moved->Settings.ProvisioningURL, "http://127.0.0.1:9/x/");
    EXPECT_EQ(moved->Settings.SVNRepositoryURL, "https://svn.example.org/r");
    EXPECT_EQ(moved->DataFolder, "D:\\Team\\Kelvo");
    EXPECT_EQ(moved->LastResult, "Runtime settings updated.");

    Result<AdminStatus> status = app->AdminSetRuntimeSettings({});
    ASSERT_TRUE(status) << status.error().Message();
    RuntimeSettings defaults = defaultRuntimeSettings();
    EXPECT_EQ(status->Settings, defaults);
    EXPECT_EQ(AppInternals::currentSettings(*app), defaults);
    EXPECT_EQ(status->DataFolder, "D:\\Team\\Kelvo");  // the current folder stays

    Snapshot snapshot = app->GetSnapshot();
    EXPECT_EQ(snapshot.Settings, defaults);
    EXPECT_EQ(snapshot.DataFolder, "D:\\Team\\Kelvo");
    EXPECT_EQ(snapshot.SVN.Folder, "D:\\Team\\Kelvo");
    EXPECT_EQ(snapshot.SVN.RepositoryURL, config::DefaultSVNRepositoryURL);
    EXPECT_EQ(snapshot.State, "READY_FOR_AUTH");

    std::string want = fmt::format(
        "{{\n  \"members_base_url\": \"{}\",\n  \"provisioning_url\": \"{}\",\n  \"svn_repository_url\": \"{}\",\n"
        "  \"data_folder\": \"D:\\\\Team\\\\Kelvo\"\n}}\n",
        defaults.MembersBaseURL, defaults.ProvisioningURL, defaults.SVNRepositoryURL);
    EXPECT_EQ(fs::ReadFile(settingsPath()).value_or(""), want);
    std::string logged = " INFO admin runtime settings saved path=" + text::Quote(settingsPath()) +
                         " members_base_url=" + defaults.MembersBaseURL + " provisioning_url=" + defaults.ProvisioningURL +
                         " svn_repository_url=" + defaults.SVNRepositoryURL + " data_folder=" +
                         text::Quote("D:\\Team\\Kelvo") + "\n";
    EXPECT_NE(log().find(logged), std::string::npos)
        << log();
}

TEST_F(AdminTest, InvalidURLsAreRefusedAndNothingChanges) {
    struct Case {
        AdminSettingsInput input;
        std::string want;
    } cases[] = {
        {{.MembersBaseURL = "ftp://members.example.org"}, "members base URL must use http or https"},
        {{.MembersBaseURL = "https://"}, "members base URL must be a valid URL"},
        {{.ProvisioningURL = "ftp://members.example.org/connect_app/"}, "provisioning URL must use http or https"},
        {{.ProvisioningURL = "http://"}, "provisioning URL must be a valid URL"},
        {{.SVNRepositoryURL = "svn+x://host:135/r"}, "SVN repository URL must use http or https"},
        {{.SVNRepositoryURL = "svn://100.64.0.7/repo"}, "SVN repository URL must use http or https"},
    };
    RuntimeSettings before = AppInternals::currentSettings(*app);
    for (const auto& c : cases) {
        Result<AdminStatus> status = app->AdminSetRuntimeSettings(c.input);
        ASSERT_FALSE(status) << c.want;
        EXPECT_EQ(status.error().Message(), c.want);
        AdminStatus after = app->AdminGetStatus();
        EXPECT_EQ(after.LastError, c.want);
        EXPECT_EQ(after.LastResult, "");
        EXPECT_EQ(AppInternals::currentSettings(*app), before) << c.want;
        EXPECT_FALSE(fs::Stat(settingsPath())) << "nothing saved for " << c.want;
    }
}

// A settings file that cannot be replaced, or no folder for it at all: nothing is applied and what was
// on disk stays.
TEST_F(AdminTest, AnUnwritableSettingsFileChangesNothing) {
    ASSERT_TRUE(app->AdminSetRuntimeSettings({.SVNRepositoryURL = "https://svn.example.org/first"}));
    RuntimeSettings before = AppInternals::currentSettings(*app);
    Snapshot snapshotBefore = app->GetSnapshot();

    // A folder in the file's place: the new file cannot be renamed over it.
    ASSERT_FALSE(fs::RemoveFile(settingsPath()));
    ASSERT_FALSE(fs::MkdirAll(settingsPath()));
    ASSERT_FALSE(fs::WriteFile(settingsPath() + "\\inside.txt", "kept"));
    Result<AdminStatus> status = app->AdminSetRuntimeSettings(
        {.MembersBaseURL = "https://other.example.org", .SVNRepositoryURL = "https://svn.example.org/second",
         .DataFolder = "D:\\Elsewhere"});
    ASSERT_FALSE(status);
    AdminStatus after = app->AdminGetStatus();
    EXPECT_EQ(after.LastError, "Runtime settings could not be saved: " + status.error().Message());
    EXPECT_EQ(after.LastResult, "");
    EXPECT_EQ(AppInternals::currentSettings(*app), before);
    EXPECT_EQ(app->GetSnapshot(), snapshotBefore);
    EXPECT_EQ(fs::ReadFile(settingsPath() + "\\inside.txt").value_or(""), "kept");
    auto entries = fs::ListDir(host.ScratchDir() + "\\OrvaleKelvoConnect");
    ASSERT_TRUE(entries);
    for (const auto& entry : *entries) EXPECT_EQ(entry.name.find(".tmp"), std::string::npos) << entry.name;

    // Without LOCALAPPDATA and APPDATA there is no place for the file.
    host.SetEnv("LOCALAPPDATA", "");
    host.SetEnv("APPDATA", "");
    status = app->AdminSetRuntimeSettings({.SVNRepositoryURL = "https://svn.example.org/third"});
    ASSERT_FALSE(status);
    EXPECT_EQ(app->AdminGetStatus().LastError, "Runtime settings could not be saved: " + status.error().Message());
    EXPECT_EQ(AppInternals::currentSettings(*app), before);
    EXPECT_EQ(app->AdminGetStatus().SettingsPath, "");
}

TEST_F(AdminTest, ManualDataReplacesTheCredentialsAsAWhole) {
    AdminInternals::setCredentials(*app, {.SVNUsername = "old", .SVNPassword = "old-pass", .HeadscaleKey = "hskey-old",
                                          .HeadscaleLoginKey = "hslogin-old", .SVNRepositoryURL = "https://old"});
    struct Case {
        std::string name;
        ManualProvisioningInput input;
        api::ProvisionResponse want;
    } cases[] = {
        {"only SVN fields clear the Headscale keys",
         {.SVNUsername = "  ana  ", .SVNPassword = " pass word "},
         {.SVNUsername = "ana", .SVNPassword = " pass word "}},
        {"a key alone clears the SVN account",
         {.HeadscaleKey = " hskey-new\n"},
         {.HeadscaleKey = "hskey-new"}},
    };
    for (const auto& c : cases) {
        Result<AdminStatus> status = app->AdminSetManualProvisioning(c.input);
        ASSERT_TRUE(status) << c.name << ": " << status.error().Message();
        EXPECT_EQ(AdminInternals::credentials(*app), c.want) << c.name;
        EXPECT_TRUE(status->HasProvisioningData) << c.name;
        EXPECT_EQ(status->LastResult, "Manual provisioning data loaded.") << c.name;
        Snapshot snapshot = app->GetSnapshot();
        EXPECT_EQ(snapshot.State, "READY_TO_UPDATE");
        EXPECT_EQ(snapshot.Message, "Manual provisioning data loaded.");
        EXPECT_EQ(snapshot.Detail, "Review the checks below, then run the needed manual actions.");
        EXPECT_EQ(snapshot.Error, "");
    }
    EXPECT_FALSE(fs::Stat(settingsPath())) << "no settings given, none saved";

    // Only SVN data: a later login has no key.
    ASSERT_TRUE(app->AdminSetManualProvisioning({.SVNUsername = "ana", .SVNPassword = "pw"}));
    AdminActionResult login = app->AdminRunAction("login_tailscale", {});
    EXPECT_FALSE(login.OK);
    EXPECT_EQ(login.Message, "no Headscale key is loaded");
    EXPECT_EQ(login.Status.LastError, "no Headscale key is loaded");
}

TEST_F(AdminTest, ManualDataWithAFolderResetsTheURLsFirst) {
    ASSERT_TRUE(app->AdminSetRuntimeSettings({.MembersBaseURL = "https://other.example.org",
                                             .SVNRepositoryURL = "https://svn.example.org/r"}));
    Result<AdminStatus> status =
        app->AdminSetManualProvisioning({.SVNUsername = "ana", .HeadscaleKey = "hskey-1", .DataFolder = "E:\\Kelvo"});
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(status->Settings, defaultRuntimeSettings());
    EXPECT_EQ(status->DataFolder, "E:\\Kelvo");
    EXPECT_EQ(loadSettingsFile(settingsPath()).dataFolder, "E:\\Kelvo");
    EXPECT_EQ(AdminInternals::credentials(*app).HeadscaleKey, "hskey-1");

    // Refused settings: the provisioning data is not loaded.
    status = app->AdminSetManualProvisioning({.SVNUsername = "bob", .MembersBaseURL = "ftp://x"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "members base URL must use http or https");
    EXPECT_EQ(AdminInternals::credentials(*app).SVNUsername, "ana");
    EXPECT_EQ(app->AdminGetStatus().LastError, "members base URL must use http or https");
}

TEST_F(AdminTest, UnknownActionWordsFailWithoutTouchingTheState) {
    ASSERT_FALSE(app->AdminSetVerboseLogging(true).LastResult.empty());
    Snapshot before = app->GetSnapshot();
    size_t eventsBefore = shellHost.Events().size();
    for (std::string word : {"REFRESH_CHECKS", "Refresh_Checks", "refresh-checks", "", " refresh_checks"}) {
        AdminActionResult result = app->AdminRunAction(word, {});
        std::string want = "unknown admin action " + text::Quote(word);
        EXPECT_FALSE(result.OK) << word;
        EXPECT_EQ(result.Message, want);
        EXPECT_EQ(result.Status.LastError, want);
        EXPECT_EQ(result.Status.LastResult, "");
        EXPECT_NE(log().find(" ERROR admin action=" + word + " error=" + want + "\n"), std::string::npos) << log();
    }
    EXPECT_EQ(app->GetSnapshot(), before);
    EXPECT_EQ(shellHost.Events().size(), eventsBefore);
    EXPECT_EQ(reports.load(), 0);
}

TEST_F(AdminTest, LoginWithoutAKeyFailsAndRefreshReportsInTheDebugLog) {
    AdminActionResult login = app->AdminRunAction("login_tailscale", {});
    EXPECT_FALSE(login.OK);
    EXPECT_EQ(login.Message, "no Headscale key is loaded");
    EXPECT_EQ(app->GetSnapshot().State, "READY_FOR_AUTH");
    EXPECT_EQ(reports.load(), 0);

    AdminActionResult quiet = app->AdminRunAction("refresh_checks", {});
    EXPECT_TRUE(quiet.OK);
    EXPECT_EQ(log().find("admin action=refresh_checks completed"), std::string::npos);
    ASSERT_TRUE(app->AdminSetVerboseLogging(true).VerboseLogging);
    AdminActionResult refreshed = app->AdminRunAction("refresh_checks", {});
    EXPECT_TRUE(refreshed.OK);
    EXPECT_EQ(refreshed.Message, "Local checks refreshed.");
    EXPECT_EQ(refreshed.Status.LastResult, "Local checks refreshed.");
    EXPECT_EQ(refreshed.Status.LastError, "");
    EXPECT_NE(log().find(" DEBUG admin action=refresh_checks completed\n"), std::string::npos);
    Snapshot snapshot = app->GetSnapshot();
    EXPECT_EQ(snapshot.State, "READY_FOR_AUTH");
    EXPECT_EQ(refreshed.Status.Tailscale, snapshot.Tailscale);
}

TEST_F(AdminTest, TheBoundOperationsReadThePagesArguments) {
    auto bindings = app->Bindings();
    for (const char* name : {"AdminGetStatus", "AdminSetVerboseLogging", "AdminSetRuntimeSettings",
                             "AdminSetManualProvisioning", "AdminRunAction"})
        ASSERT_TRUE(bindings.contains(name)) << name;

    auto verbose = bindings["AdminSetVerboseLogging"](nlohmann::json::array({true}));
    ASSERT_TRUE(verbose);
    EXPECT_EQ((*verbose)["verbose_logging"], true);
    EXPECT_EQ((*verbose)["last_result"], "Verbose logging enabled: true");
    EXPECT_FALSE(bindings["AdminSetVerboseLogging"](nlohmann::json::array({"yes"})));

    auto refused = bindings["AdminSetRuntimeSettings"](nlohmann::json::parse(R"([{"Members_Base_URL": "ftp://x"}])"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "members base URL must use http or https");
    EXPECT_FALSE(bindings["AdminSetRuntimeSettings"](nlohmann::json::parse(R"([{"data_folder": 5}])")));

    auto action = bindings["AdminRunAction"](nlohmann::json::parse(R"(["nope", {"data_folder": "D:\\x"}])"));
    ASSERT_TRUE(action);
    EXPECT_EQ((*action)["ok"], false);
    EXPECT_EQ((*action)["message"], "unknown admin action \"nope\"");
    EXPECT_EQ((*action)["status"]["last_error"], "unknown admin action \"nope\"");
    EXPECT_FALSE((*action)["status"].contains("last_result"));
}

}  // namespace
}  // namespace kelvo::app
