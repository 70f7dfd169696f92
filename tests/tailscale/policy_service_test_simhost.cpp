// The machine policy in the simulated registry and the Tailscale service in the simulated service
// manager, whose pending phases end by the clock.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "platform/services.h"
#include "tailscale/policy.h"
#include "tailscale/service_control.h"
#include "simulated_tailscale.h"

namespace kelvo::tailscale {
namespace {

using namespace kelvo::tailscale::test;
namespace registry = platform::registry;
namespace services = platform::services;

class TailscalePolicy : public ::testing::Test {
protected:
    kelvo::test::TestHost host{{.elevated = true}};
    Settings settings = [] {
        Settings s = fastSettings();
        s.headscaleURL = "https://hs.kelvo.example.org";
        return s;
    }();
};

TEST_F(TailscalePolicy, WrittenTwiceTheKeyEqualsTheTableAndKeepsForeignValues) {
    TestLog log(host);
    {
        registry::Key key = *registry::CreateKey(kPolicyKey, registry::View::Default);
        ASSERT_FALSE(key.WriteString("Hostname", "kept"));
        ASSERT_FALSE(key.WriteDword("AdminConsole", 1));  // wrong type: replaced
    }
    ASSERT_FALSE(applyPolicy(Context::Background(), settings, log.logger));
    ASSERT_FALSE(applyPolicy(Context::Background(), settings, log.logger));

    registry::Key key = *registry::OpenKey(kPolicyKey, registry::View::Default, registry::Access::Read);
    std::vector<std::string> names = *key.ValueNames();
    EXPECT_EQ(names.size(), 13u);
    for (const PolicyValue& wanted : desiredPolicyValues(settings.headscaleURL)) {
        Result<registry::StringValue> stored = key.ReadString(wanted.name);
        ASSERT_TRUE(stored) << wanted.name;
        EXPECT_EQ(stored->type, registry::ValueType::String) << wanted.name;
        EXPECT_EQ(stored->data, wanted.data) << wanted.name;
    }
    EXPECT_EQ(key.ReadString("Hostname")->data, "kept");
    PolicyCheck check = policyConfigured(settings);
    EXPECT_TRUE(check.configured);
    EXPECT_EQ(check.message, "Kelvo Tailscale settings already match.");
    EXPECT_NE(log.Text().find("INFO tailscale policy written login_url=https://hs.kelvo.example.org dns=never "
                              "subnets=never incoming=never unattended=always"),
              std::string::npos);
}

TEST_F(TailscalePolicy, ALoginURLDifferingInLetterCaseOrTypeIsNotConfigured) {
    ASSERT_FALSE(applyPolicy(Context::Background(), settings, logsafe::Logger()));
    struct Case { std::string name; std::function<Error(registry::Key&)> change; } cases[] = {
        {"letter case", [](registry::Key& k) { return k.WriteString("LoginURL", "https://HS.kelvo.example.org"); }},
        {"trailing slash", [](registry::Key& k) { return k.WriteString("LoginURL", "https://hs.kelvo.example.org/"); }},
        {"missing value", [](registry::Key& k) { return k.DeleteValue("TestMenu"); }},
        {"another type", [](registry::Key& k) { return k.WriteDword("UnattendedMode", 1); }},
    };
    for (auto& [name, change] : cases) {
        registry::Key key = *registry::CreateKey(kPolicyKey, registry::View::Default);
        ASSERT_FALSE(change(key)) << name;
        PolicyCheck check = policyConfigured(settings);
        EXPECT_FALSE(check.configured) << name;
        EXPECT_EQ(check.message, "Kelvo Tailscale settings need to be applied.") << name;
        ASSERT_FALSE(applyPolicy(Context::Background(), settings, logsafe::Logger()));
        EXPECT_TRUE(policyConfigured(settings).configured) << name;
    }
}

TEST_F(TailscalePolicy, WritingWithoutAdministratorRightsFails) {
    host.SetElevated(false);
    Error err = applyPolicy(Context::Background(), settings, logsafe::Logger());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "administrator permission is required to write Tailscale policy: Access is denied.");
    EXPECT_FALSE(policyConfigured(settings).configured);
}

class TailscaleServiceControl : public ::testing::Test {
protected:
    kelvo::test::TestHost host{{.elevated = true}};
    Settings settings = fastSettings();
};

TEST_F(TailscaleServiceControl, RestartOfAStoppedServiceSkipsTheStop) {
    TestLog log(host);
    registerTailscaleService("stopped");
    ASSERT_FALSE(restartTailscaleService(Context::Background(), settings, log.logger));
    EXPECT_EQ(serviceStateWord(), "running");
    std::string text = log.Text();
    EXPECT_EQ(text.find("stopping tailscale service"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO starting tailscale service name=Tailscale"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO tailscale service restarted name=Tailscale"), std::string::npos) << text;
}

TEST_F(TailscaleServiceControl, RestartOfARunningServiceStopsWaitsAndStarts) {
    TestLog log(host);
    registerTailscaleService("running", 40, "TailscaleService");
    ASSERT_FALSE(restartService(Context::Background(), settings, log.logger));
    EXPECT_EQ(serviceStateWord("TailscaleService"), "running");
    std::string text = log.Text();
    size_t requested = text.find("INFO tailscale restart requested for existing installation");
    size_t stopping = text.find("INFO stopping tailscale service name=TailscaleService");
    size_t starting = text.find("INFO starting tailscale service name=TailscaleService");
    ASSERT_NE(requested, std::string::npos) << text;
    ASSERT_NE(stopping, std::string::npos) << text;
    ASSERT_NE(starting, std::string::npos) << text;
    EXPECT_LT(requested, stopping);
    EXPECT_LT(stopping, starting);
}

TEST_F(TailscaleServiceControl, RestartReportsAMissingServiceAndTheManagerRefusal) {
    Error missing = restartTailscaleService(Context::Background(), settings, logsafe::Logger());
    ASSERT_TRUE(missing);
    EXPECT_TRUE(platform::HasWindowsError(missing, platform::kErrorServiceDoesNotExist)) << missing.Message();

    host.SetElevated(false);
    Error refused = restartTailscaleService(Context::Background(), settings, logsafe::Logger());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused.Message(), "unable to connect to Windows service manager: Access is denied.");
}

TEST_F(TailscaleServiceControl, WaitForServiceStateTimesOutWithTheStateNumber) {
    registerTailscaleService("start_pending", 60'000);
    services::Manager manager = *services::Connect(services::kManagerAllAccess);
    services::Service service = *manager.Open("Tailscale", services::kServiceAllAccess);
    Error err = waitForServiceState(Context::Background(), service, services::State::Running,
                                    std::chrono::milliseconds(50), std::chrono::milliseconds(10));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "Tailscale service did not reach state 4 before timeout");
    Error stopped = waitForServiceState(Context::Background(), service, services::State::Stopped,
                                        std::chrono::milliseconds(0), std::chrono::milliseconds(10));
    EXPECT_EQ(stopped.Message(), "Tailscale service did not reach state 1 before timeout");
}

TEST_F(TailscaleServiceControl, EnsureServiceWaitsForAServiceStillBeingRegistered) {
    std::jthread installer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        registerTailscaleService("stopped", 40);
    });
    ASSERT_FALSE(ensureService(Context::Background(), settings, logsafe::Logger()));
    EXPECT_EQ(serviceStateWord(), "running");
}

TEST_F(TailscaleServiceControl, EnsureServiceGivesUpAtTheDeadlineWithTheLastReason) {
    settings.timings.serviceStartDeadline = std::chrono::milliseconds(100);
    Error missing = ensureService(Context::Background(), settings, logsafe::Logger());
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing.Message().starts_with("Tailscale was installed, but its service could not be started: "))
        << missing.Message();
    EXPECT_TRUE(platform::HasWindowsError(missing, platform::kErrorServiceDoesNotExist));

    registerTailscaleService("start_pending", 60'000);
    Error pending = ensureService(Context::Background(), settings, logsafe::Logger());
    EXPECT_EQ(pending.Message(), "Tailscale was installed, but its service did not become ready.");
}

TEST_F(TailscaleServiceControl, TheTimeAServiceIsSeenStartingOrStoppingCountsAsProgramTime) {
    // The service's own program is at work while it is pending; the waits poll often enough to see it
    // pending for most of its 300 ms phase, and never count more than they waited.
    struct Case {
        std::string name;
        std::string state;
        std::function<Error()> wait;
        bool pending;
    } cases[] = {
        {"a running service is no wait", "running", [&] { return ensureService(Context::Background(), settings, {}); },
         false},
        {"a stopped service started and awaited", "stopped",
         [&] { return ensureService(Context::Background(), settings, {}); }, true},
        {"a service restarted: stopped, then started", "running",
         [&] { return restartTailscaleService(Context::Background(), settings, {}); }, true},
    };
    settings.timings.serviceStartPoll = std::chrono::milliseconds(100);
    settings.timings.serviceStatePoll = std::chrono::milliseconds(100);
    for (const Case& c : cases) {
        registerTailscaleService(c.state, 300);
        const Duration before = platform::process::TimeInPrograms();
        const auto started = Clock::now();
        ASSERT_FALSE(c.wait()) << c.name;
        const Duration waited = Clock::now() - started;
        const Duration counted = platform::process::TimeInPrograms() - before;
        EXPECT_EQ(serviceStateWord(), "running") << c.name;
        EXPECT_LE(counted, waited) << c.name;
        if (c.pending) EXPECT_GE(counted, std::chrono::milliseconds(150)) << c.name;
        else EXPECT_EQ(counted, Duration::zero()) << c.name;
    }
}

TEST_F(TailscaleServiceControl, EveryWaitEndsAtOnceOnACancelledContext) {
    registerTailscaleService("start_pending", 60'000);
    settings.timings.serviceStartDeadline = std::chrono::minutes(10);
    settings.timings.serviceStartPoll = std::chrono::minutes(1);
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();

    Error ensured = ensureService(ctx, settings, logsafe::Logger());
    EXPECT_TRUE(errors::Is(ensured, context::Canceled())) << ensured.Message();

    services::Manager manager = *services::Connect(services::kManagerAllAccess);
    services::Service service = *manager.Open("Tailscale", services::kServiceAllAccess);
    Error waited = waitForServiceState(ctx, service, services::State::Running, std::chrono::minutes(10),
                                       std::chrono::minutes(1));
    EXPECT_TRUE(errors::Is(waited, context::Canceled())) << waited.Message();
}

}  // namespace
}  // namespace kelvo::tailscale
