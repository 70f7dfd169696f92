// The Tailscale service through the real service manager under Wine: a real service program registered
// as "Tailscale", started, stopped, restarted and waited for.
#include <gtest/gtest.h>

#include "platform/services.h"
#include "platform/winerror.h"
#include "tailscale/service_control.h"

#ifndef KELVO_TEST_SERVICE_PATH
#define KELVO_TEST_SERVICE_PATH ""
#endif

namespace kelvo::tailscale {
namespace {

namespace services = platform::services;

// The service program as Wine names it (Z: is the Unix root).
std::string serviceProgram() {
    std::string path = KELVO_TEST_SERVICE_PATH;
    if (!path.empty() && path.front() == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    return path;
}

class TailscaleServiceWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (serviceProgram().empty()) GTEST_SKIP() << "the test service program was not built";
        manager = *services::Connect(services::kManagerAllAccess);
        Result<services::Service> created = manager.Create(
            {.name = "Tailscale", .displayName = "Tailscale", .binaryPath = "\"" + serviceProgram() + "\""},
            services::kServiceAllAccess);
        ASSERT_TRUE(created) << created.error().Message();
        service = std::move(*created);
        settings.timings.serviceStateTimeout = std::chrono::seconds(30);
        settings.timings.serviceStatePoll = std::chrono::milliseconds(50);
        settings.timings.serviceStartDeadline = std::chrono::seconds(30);
        settings.timings.serviceStartPoll = std::chrono::milliseconds(50);
    }
    void TearDown() override {
        if (!service.IsOpen()) return;
        if (service.Query() && service.Query()->state != services::State::Stopped) {
            (void)service.Stop();
            waitForServiceState(Context::Background(), service, services::State::Stopped, std::chrono::seconds(30),
                                std::chrono::milliseconds(50))
                .Ignore();
        }
        service.Delete().Ignore();
    }

    services::Manager manager;
    services::Service service;
    Settings settings;
};

TEST_F(TailscaleServiceWindows, StartsRestartsAndWaitsThroughTheServiceManager) {
    ServiceInspection stopped = inspectService(logsafe::Logger());
    EXPECT_TRUE(stopped.stateAvailable);
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(stopped.message, "Tailscale service needs to be started.");

    ASSERT_FALSE(ensureService(Context::Background(), settings, logsafe::Logger()));
    EXPECT_EQ(service.Query()->state, services::State::Running);
    EXPECT_EQ(inspectService(logsafe::Logger()).message, "Tailscale service is running.");

    const uint32_t firstProcess = service.Query()->processId;
    ASSERT_FALSE(restartTailscaleService(Context::Background(), settings, logsafe::Logger()));
    Result<services::Status> restarted = service.Query();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->state, services::State::Running);
    EXPECT_NE(restarted->processId, firstProcess) << "a restart runs a new service process";

    ASSERT_TRUE(service.Stop());
    ASSERT_FALSE(waitForServiceState(Context::Background(), service, services::State::Stopped,
                                     std::chrono::seconds(30), std::chrono::milliseconds(50)));
    ASSERT_FALSE(restartTailscaleService(Context::Background(), settings, logsafe::Logger()));
    EXPECT_EQ(service.Query()->state, services::State::Running);
}

}  // namespace
}  // namespace kelvo::tailscale
