// Administrator actions against the Tailscale stand-in on a simulated computer: the policy with and
// without an installed client, an SVN check while the overlay network is down, and the action time
// limit ending a tool that never answers.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "admin_internals.h"
#include "app_internals.h"
#include "platform/fs.h"
#include "support/test_host.h"
#include "tailscale/policy.h"
#include "../tailscale/simulated_tailscale.h"

namespace kelvo::app {
namespace {

using namespace kelvo::tailscale::test;

class AdminActionsTest : public ::testing::Test {
protected:
    void start(tailscale::Settings settings = fastSettings()) {
        host.SetEnv("LOCALAPPDATA", host.ScratchDir());
        tailscaleSettings = settings;
        app = NewTestApp();
        AdminInternals::setTailscaleSettings(*app, settings);
        AdminInternals::setConnectionWait(*app, std::chrono::milliseconds(300));
        app->Startup(Context::Background(), shellHost);
        ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH")) << testing::PrintToString(shellHost.States());
        AppInternals::setReportSender(*app, [this](const Context&, const ErrorReportFields&) { ++reports; });
    }
    void TearDown() override {
        if (app) app->Shutdown(Context::Background());
    }
    std::string log() const { return platform::fs::ReadFile(AppInternals::logger(*app).Path()).value_or(""); }

    kelvo::test::TestHost host{{.elevated = true}};
    tailscale::Settings tailscaleSettings;
    RecordingHost shellHost;
    std::unique_ptr<App> app;
    std::atomic<int> reports{0};
};

// The policy is always written; only an installed client's service is restarted to read it.
TEST_F(AdminActionsTest, ApplyPolicyRestartsTheServiceOnlyWhenTailscaleIsInstalled) {
    struct Case {
        bool installed;
        std::string wantService;
    } cases[] = {
        {false, "stopped"},
        {true, "running"},
    };
    start();
    for (const auto& c : cases) {
        std::error_code ignored;
        std::filesystem::remove(host.HostPath(kProgramFilesTailscale), ignored);
        if (c.installed) installFakeTailscale(host);
        registerTailscaleService("stopped", 10);
        ASSERT_FALSE(tailscale::policyConfigured(tailscaleSettings).configured && !c.installed);

        AdminActionResult result = app->AdminRunAction("apply_policy", {});
        EXPECT_TRUE(result.OK) << c.installed << ": " << result.Message;
        EXPECT_EQ(result.Message, "Tailscale configuration applied.");
        EXPECT_EQ(result.Status.LastResult, "Tailscale configuration applied.");
        EXPECT_TRUE(tailscale::policyConfigured(tailscaleSettings).configured) << c.installed;
        EXPECT_EQ(serviceStateWord(), c.wantService) << "installed=" << c.installed;
    }
}

TEST_F(AdminActionsTest, CheckSVNWhileTailscaleIsNotConnectedKeepsTheSVNSummary) {
    start();
    installFakeTailscale(host);
    registerTailscaleService("running", 10);
    ASSERT_TRUE(app->AdminRunAction("apply_policy", {}).OK);
    SVNSummary before = app->GetSnapshot().SVN;
    std::string stateBefore = app->GetSnapshot().State;

    AdminActionResult result = app->AdminRunAction("detect_svn", {.DataFolder = "D:\\Kelvo"});
    EXPECT_FALSE(result.OK);
    EXPECT_TRUE(result.Message.starts_with("Tailscale must be installed and connected to the Kelvo network before "
                                           "TortoiseSVN can be installed or SVN content can be provisioned: "))
        << result.Message;
    EXPECT_EQ(result.Status.LastError, result.Message);
    EXPECT_EQ(result.Status.LastResult, "");
    EXPECT_EQ(app->GetSnapshot().SVN, before);
    EXPECT_EQ(app->GetSnapshot().State, stateBefore);
    EXPECT_NE(log().find(" ERROR admin action=detect_svn error=Tailscale must be installed"), std::string::npos) << log();
    EXPECT_EQ(reports.load(), 0);

    // The same client answers a status check: the summary of the check is stored and shown.
    AdminActionResult detected = app->AdminRunAction("detect_tailscale", {});
    EXPECT_TRUE(detected.OK) << detected.Message;
    EXPECT_EQ(detected.Message, app->GetSnapshot().Tailscale.Message);
    EXPECT_TRUE(app->GetSnapshot().Tailscale.Installed);
}

// A client that never answers: only the action's own limit can end the wait.
TEST_F(AdminActionsTest, TheActionTimeLimitEndsAHangingTool) {
    tailscale::Settings patient = fastSettings();
    tailscale::Timings& t = patient.timings;
    t.versionTimeout = t.statusTimeout = t.loginTimeout = t.logoutTimeout = std::chrono::minutes(10);
    t.serviceStartDeadline = t.serviceStateTimeout = std::chrono::minutes(10);
    start(patient);
    std::filesystem::path exe = host.HostPath(kProgramFilesTailscale);
    std::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\nexec sleep 600\n";
    std::filesystem::permissions(exe, std::filesystem::perms(0755));
    registerTailscaleService("running", 10);
    AdminInternals::setActionTimeout(*app, std::chrono::milliseconds(300));

    AdminInternals::setCredentials(*app, {.HeadscaleKey = "hskey-never-used"});
    for (std::string word : {"verify_tailscale", "login_tailscale"}) {
        AdminActionResult result = app->AdminRunAction(word, {});
        EXPECT_FALSE(result.OK) << word;
        EXPECT_NE(result.Message.find("context deadline exceeded"), std::string::npos) << word << ": " << result.Message;
        EXPECT_EQ(result.Status.LastError, result.Message);
    }
    EXPECT_EQ(reports.load(), 0);
    EXPECT_EQ(app->GetSnapshot().State, "READY_FOR_AUTH");
}

}  // namespace
}  // namespace kelvo::app
