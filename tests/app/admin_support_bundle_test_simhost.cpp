// The support bundle written by a started App, opened with the real unzip: its members, and no secret
// in any byte, whatever a log on the computer holds and whether verbose logging is on.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

#include "admin_internals.h"
#include "app_internals.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

namespace fs = platform::fs;

// The command's standard output; the command is ours and has a time limit of its own.
std::string capture(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(("timeout 30 " + command).c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

class SupportBundleTest : public test::HostTest {
protected:
    void SetUp() override {
        host.SetEnv("LOCALAPPDATA", host.ScratchDir());
        app = NewTestApp();
        app->Startup(Context::Background(), shellHost);
        ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH"));
    }
    void TearDown() override { app->Shutdown(Context::Background()); }

    RecordingHost shellHost;
    std::unique_ptr<App> app;
};

TEST_F(SupportBundleTest, HoldsTheDiagnosticsAndNoSecret) {
    const std::string password = "svn-Pa55\"word";
    const std::string key = "hskey-0123456789abcdef";
    const std::string loginKey = "hslogin-fedcba9876543210";
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        ASSERT_EQ(app->AdminSetVerboseLogging(verbose).VerboseLogging, verbose);
        ASSERT_TRUE(app->AdminSetManualProvisioning({.SVNUsername = "ana", .SVNPassword = password, .HeadscaleKey = key}));
        AdminInternals::setCredentials(*app, {.SVNUsername = "ana", .SVNPassword = password, .HeadscaleKey = key,
                                              .HeadscaleLoginKey = loginKey});
        ASSERT_TRUE(app->AdminSetRuntimeSettings({.SVNRepositoryURL = "http://127.0.0.1:9095/svn/kelvo_current"}));
        // An installer that wrote a secret into its own log, and an older log of the same installer.
        std::string logFolder = host.ScratchDir() + "\\OrvaleKelvoConnect\\logs";
        ASSERT_FALSE(fs::WriteFile(logFolder + "\\tortoisesvn-install-20261201-101010.log", "older"));
        ASSERT_FALSE(fs::WriteFile(logFolder + "\\tortoisesvn-install-20261216-101010.log",
                                   "PROPERTY password=" + password + " key " + key + " \"" + loginKey + "\"\n"));

        std::string folder = host.ScratchDir() + "\\Bundles " + (verbose ? "verbose" : "quiet");
        AdminActionResult result = app->AdminSaveSupportBundle(folder);
        ASSERT_TRUE(result.OK) << result.Message;
        ASSERT_TRUE(result.Message.starts_with("Support bundle saved: " + folder + "\\kelvo-support-")) << result.Message;
        EXPECT_EQ(result.Status.LastResult, result.Message);
        std::string bundle = host.HostPath(result.Message.substr(std::string("Support bundle saved: ").size())).string();

        std::string listing = capture("unzip -l '" + bundle + "'");
        for (const char* name : {"logs/connect.log", "settings.json", "admin-status.json", "snapshot.json", "versions.txt",
                                 "installers/tortoisesvn-install-20261216-101010.log"})
            EXPECT_NE(listing.find(name), std::string::npos) << name << " in\n" << listing;
        EXPECT_EQ(listing.find("20261201"), std::string::npos) << "only the newest installer log";

        std::string everything = capture("unzip -p '" + bundle + "'");
        ASSERT_NE(everything.find("admin runtime settings saved"), std::string::npos) << "the log is in the bundle";
        std::string raw = fs::ReadFile(result.Message.substr(std::string("Support bundle saved: ").size())).value_or("");
        ASSERT_FALSE(raw.empty());
        for (const std::string& secret : {password, key, loginKey, std::string("Pa55\\\"word")}) {
            EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
            EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
        }
        EXPECT_NE(capture("unzip -p '" + bundle + "' installers/*").find("password=[redacted]"), std::string::npos);
        EXPECT_NE(capture("unzip -p '" + bundle + "' versions.txt").find("Orvale Kelvo Vedivov v0.12.11"), std::string::npos);
        EXPECT_EQ(capture("unzip -tq '" + bundle + "'").find("No errors detected"), 0u);
    }
}

TEST_F(SupportBundleTest, ARelativeFolderIsRefused) {
    AdminActionResult result = app->AdminSaveSupportBundle("Bundles");
    EXPECT_FALSE(result.OK);
    EXPECT_EQ(result.Message, "Support bundle could not be saved: the support bundle folder must be a full path, not \"Bundles\"");
    EXPECT_EQ(result.Status.LastError, result.Message);
}

TEST_F(SupportBundleTest, ACancelledFolderDialogSavesNothing) {
    shellHost.AnswerFolder(std::string());
    AdminActionResult result = app->AdminSaveSupportBundle("  ");
    EXPECT_TRUE(result.OK);
    EXPECT_EQ(result.Message, "");
    ASSERT_EQ(shellHost.FolderRequests().size(), 1u);
    EXPECT_EQ(shellHost.FolderRequests()[0].title, "Select Folder for the Support Bundle");
}

}  // namespace
}  // namespace kelvo::app
