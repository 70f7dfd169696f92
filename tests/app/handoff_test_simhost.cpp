// The member's approval: option checks, the folder choice, the hand-off record and both ends of the
// hand-off, with the administrator prompt replaced where the test needs to see its arguments.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/connect_options.h"
#include "app_internals.h"
#include "core/json_util.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/test_host.h"
#include "system/elevation.h"

namespace kelvo::app {
namespace {

namespace fs = platform::fs;

std::vector<SVNFolderOption> publishedFolders() {
    return {{.Name = "Common", .Required = true}, {.Name = "Team Docs"}, {.Name = "Mécanique"}};
}

class HandoffTest : public test::HostTest {
protected:
    struct Relaunch {
        std::mutex mu;
        std::vector<std::vector<std::string>> calls;
        Error answer;
    };

    std::unique_ptr<App> startedApp(std::vector<std::string> args = {}) {
        auto app = NewTestApp(std::move(args));
        AppInternals::setReportSender(*app, nullptr);
        AppInternals::setElevated(*app, false);
        AppInternals::setRelaunch(*app, [this](const Context&, const std::vector<std::string>& args) {
            std::lock_guard lock(relaunch.mu);
            relaunch.calls.push_back(args);
            return relaunch.answer;
        });
        return app;
    }

    std::vector<std::string> handoffFiles() {
        std::vector<std::string> found;
        auto temp = platform::env::TempDir();
        auto entries = fs::ListDir(*temp);
        if (!entries) return found;
        for (const auto& entry : *entries)
            if (entry.name.rfind("kelvo-connect-handoff", 0) == 0) found.push_back(entry.name);
        return found;
    }

    Relaunch relaunch;
    RecordingHost shellHost;
};

TEST_F(HandoffTest, RefusedApprovalIsShownAndChangesNothingElse) {
    auto app = startedApp();
    EXPECT_EQ(app->Vedivov({}).Message(), "application is not ready");

    app->Startup(Context::Background(), shellHost);
    ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    auto bindings = app->Bindings();
    auto refused = bindings.at("Vedivov")(nlohmann::json::array({{{"data_folder", "C:\\Kelvorn\\current"}}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "missing provisioning data: Headscale login key");
    Snapshot snapshot = app->GetSnapshot();
    EXPECT_EQ(snapshot.State, "READY_FOR_AUTH");
    EXPECT_EQ(snapshot.Error, "missing provisioning data: Headscale login key") << "the member sees why";
    EXPECT_EQ(snapshot.DataFolder, "C:\\Kelvorn");
    EXPECT_TRUE(relaunch.calls.empty());
    app->Shutdown(Context::Background());
}

TEST_F(HandoffTest, ApprovalWritesAProtectedRecordAndHandsOver) {
    auto app = startedApp();
    app->Startup(Context::Background(), shellHost);
    ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    AppInternals::setCredentials(*app, {.SVNUsername = "ana", .SVNPassword = "svn-secret-pw",
                                        .HeadscaleKey = "hskey-secret", .HeadscaleLoginKey = "hslogin-secret"});
    AppInternals::setSnapshot(*app, [](Snapshot& s) { s.SVNFolders = publishedFolders(); });

    ASSERT_FALSE(app->Vedivov({.DataFolder = "", .SelectedSVNFolders = std::vector<std::string>{"Common"}}));
    AppInternals::waitForTasks(*app);

    ASSERT_EQ(relaunch.calls.size(), 1u);
    ASSERT_EQ(relaunch.calls[0].size(), 2u);
    EXPECT_EQ(relaunch.calls[0][0], "--handoff");
    const std::string path = relaunch.calls[0][1];
    auto protectedBytes = fs::ReadFile(path);
    ASSERT_TRUE(protectedBytes) << path;
    for (std::string_view secret : {"svn-secret-pw", "hskey-secret", "hslogin-secret"})
        EXPECT_EQ(protectedBytes->find(secret), std::string::npos) << secret << " in clear on disk";

    auto plain = system::ReadProtectedFile(path);
    ASSERT_TRUE(plain);
    auto record = DecodeHandoff(*plain);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Credentials.SVNPassword, "svn-secret-pw");
    EXPECT_EQ(record->Options.DataFolder, "C:\\Kelvorn");
    EXPECT_EQ(record->Options.SelectedSVNFolders, std::vector<std::string>{"Common"});
    EXPECT_EQ(record->SVNFolders, publishedFolders());

    EXPECT_EQ(app->GetSnapshot().State, "ELEVATION_REQUIRED");
    EXPECT_EQ(app->GetSnapshot().Message, "Administrator permission is required.");
    auto held = AppInternals::credentials(*app);
    EXPECT_EQ(held.HeadscaleKey + held.HeadscaleLoginKey, "") << "both keys leave this instance";
    EXPECT_EQ(held.SVNPassword, "svn-secret-pw");
    EXPECT_EQ(shellHost.Quits(), 1);
    system::DeleteFileQuietly(path);
    app->Shutdown(Context::Background());
}

TEST_F(HandoffTest, DeclinedPromptLeavesNoFileAndAnError) {
    auto app = startedApp();
    app->Startup(Context::Background(), shellHost);
    ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    relaunch.answer = errors::New("The operation was canceled by the user.");

    ASSERT_FALSE(app->Vedivov({.SkipVPN = true}));  // no provisioning data at all is fine when Tailscale is skipped
    AppInternals::waitForTasks(*app);

    ASSERT_EQ(relaunch.calls.size(), 1u);
    EXPECT_FALSE(fs::ReadFile(relaunch.calls[0][1])) << "the hand-off file must be gone";
    EXPECT_TRUE(handoffFiles().empty());
    Snapshot snapshot = app->GetSnapshot();
    EXPECT_EQ(snapshot.State, "ERROR");
    EXPECT_EQ(snapshot.Message, "Administrator permission was not granted.");
    EXPECT_EQ(shellHost.Quits(), 0);
    app->Shutdown(Context::Background());
}

TEST_F(HandoffTest, ResumeFailuresEndInTheirErrorAndRemoveTheFile) {
    auto writeProtected = [](std::string_view content) {
        auto path = system::WriteProtectedTemp("kelvo-connect-handoff", content);
        EXPECT_TRUE(path);
        return path ? *path : std::string();
    };
    struct Case {
        const char* name;
        std::function<std::string()> makeFile;
        bool elevated;
        std::string wantMessage;
    } cases[] = {
        {"no such file", [] { return std::string("C:\\Users\\ana\\AppData\\Local\\Temp\\missing.bin"); }, true,
         "Unable to resume the administrator handoff."},
        {"not protected by this account",
         [] {
             auto temp = platform::env::TempDir();
             std::string path = *temp + "\\kelvo-connect-handoff-foreign.bin";
             EXPECT_FALSE(fs::WriteFile(path, "not a protected blob"));
             return path;
         },
         true, "Unable to resume the administrator handoff."},
        {"not a record", [&] { return writeProtected("{not json"); }, true, "Unable to read the administrator handoff."},
        {"not elevated", [&] { return writeProtected(EncodeHandoff({})); }, false,
         "Administrator permission was not granted."},
        // A record in the member's account that would have svn start a tunnel program as administrator.
        {"a tunnel repository in the settings",
         [&] { return writeProtected(EncodeHandoff({.Settings = {.SVNRepositoryURL = "svn+x://host:135/r"}})); }, true,
         "Unable to read the administrator handoff."},
        {"a tunnel repository in the credentials",
         [&] { return writeProtected(EncodeHandoff({.Credentials = {.SVNRepositoryURL = "svn+ssh://host/r"}})); }, true,
         "Unable to read the administrator handoff."},
    };
    for (const auto& c : cases) {
        std::string path = c.makeFile();
        auto app = startedApp({"--handoff", path});
        AppInternals::setElevated(*app, c.elevated);
        RecordingHost host;
        app->Startup(Context::Background(), host);
        Snapshot snapshot = app->GetSnapshot();
        EXPECT_EQ(snapshot.State, "ERROR") << c.name;
        EXPECT_EQ(snapshot.Message, c.wantMessage) << c.name;
        EXPECT_FALSE(fs::ReadFile(path)) << c.name << ": the file must be deleted";
        app->Shutdown(Context::Background());
    }
}

TEST_F(HandoffTest, ResumedRecordReplacesSettingsAndFolder) {
    elevationHandoff handoff{
        .Credentials = {.SVNUsername = "ana", .SVNPassword = "pw"},
        .Options = {.DataFolder = "D:\\Data", .SkipVPN = true, .SkipSVN = true},
        .Settings = {.MembersBaseURL = "http://127.0.0.1:1/", .SVNRepositoryURL = "http://127.0.0.1:2/svn/x"},
        .SVNRevision = 42,
        .SVNFolders = publishedFolders(),
    };
    auto path = system::WriteProtectedTemp("kelvo-connect-handoff", EncodeHandoff(handoff));
    ASSERT_TRUE(path);
    auto app = startedApp({"--handoff", *path});
    AppInternals::setElevated(*app, true);
    app->Startup(Context::Background(), shellHost);

    ASSERT_TRUE(shellHost.WaitForState("ELEVATION_REQUIRED"));
    bool granted = false;
    for (const auto& [name, payload] : shellHost.Events()) {
        if (payload.value("message", "") != "Administrator permission granted.") continue;
        granted = true;
        EXPECT_EQ(payload.value("detail", ""), "Continuing Kelvo setup...");
        EXPECT_EQ(payload.value("data_folder", ""), "D:\\Data");
        EXPECT_EQ(payload["svn_folders"].size(), 3u);
        EXPECT_EQ(payload["settings"].value("svn_repository_url", ""), "http://127.0.0.1:2/svn/x");
    }
    EXPECT_TRUE(granted);
    EXPECT_FALSE(fs::ReadFile(*path)) << "read once, then deleted";
    EXPECT_EQ(AppInternals::credentials(*app).SVNUsername, "ana");
    app->Shutdown(Context::Background());
}

}  // namespace
}  // namespace kelvo::app
