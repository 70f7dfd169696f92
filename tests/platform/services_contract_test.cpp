// The service-manager contract, on the simulated host and, under Wine, against the real service manager
// with a real service program. Wine always runs elevated, so the refusals of an ordinary process are
// covered by services_simhost.cpp only.
#include <chrono>
#include <optional>
#include <thread>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/services.h"
#include "platform/winerror.h"
#include "services_fixture.h"
#include "error_of.h"
#include "support/test_host.h"

namespace kelvo::platform::services {
namespace {

using namespace std::chrono_literals;

constexpr Duration kPhaseTimeout = 30s;  // generous for a loaded machine; the phases take milliseconds
constexpr Duration kPoll = 10ms;

std::string UniqueServiceName() {
    std::random_device random;
    return fmt::format("KelvoTestService{:08x}", random());
}

TEST(ServicesContract, AnUnknownServiceIs1060) {
    test::TestHost host;
    auto manager = Connect(kManagerConnect);
    ASSERT_TRUE(manager) << manager.error().Message();
    for (uint32_t access : {kServiceQueryStatus, kServiceAllAccess}) {
        auto service = manager->Open(UniqueServiceName(), access);
        ASSERT_FALSE(service);
        EXPECT_EQ(WindowsErrorCode(service.error()), kErrorServiceDoesNotExist) << service.error().Message();
    }
}

TEST(ServicesContract, StartsStopsAndDeletesARegisteredService) {
    test::TestHost host({.elevated = true});
    auto manager = Connect(kManagerAllAccess);
    ASSERT_TRUE(manager) << manager.error().Message();
    std::string name = UniqueServiceName();
    ServiceConfig config{.name = name, .displayName = "Kelvo test service", .binaryPath = test::TestServiceCommandLine()};
    auto service = manager->Create(config, kServiceAllAccess);
    ASSERT_TRUE(service) << service.error().Message();
    test::UseShortServicePhases(name);
    // Remove it whatever happens below.
    struct Cleanup {
        Service& service;
        ~Cleanup() {
            if (auto status = service.Query(); status && status->state != State::Stopped) test::ErrorOf(service.Stop()).Ignore();
            service.Delete().Ignore();
        }
    } cleanup{*service};

    EXPECT_EQ(test::ErrorOf(manager->Create(config, kServiceAllAccess)).Message(), WinError(kErrorServiceExists).Message());
    auto initial = service->Query();
    ASSERT_TRUE(initial) << initial.error().Message();
    EXPECT_EQ(initial->state, State::Stopped);
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(service->Stop())), kErrorServiceNotActive);

    ASSERT_FALSE(service->Start());
    ASSERT_FALSE(WaitForState(Context::Background(), *service, State::Running, kPhaseTimeout, kPoll));
    auto running = service->Query();
    ASSERT_TRUE(running);
    EXPECT_NE(running->processId, 0u);
    EXPECT_EQ(WindowsErrorCode(service->Start()), kErrorServiceAlreadyRunning);

    // Another handle, opened by name with the rights to look only, sees the same state.
    auto looker = manager->Open(name, kServiceQueryStatus);
    ASSERT_TRUE(looker) << looker.error().Message();
    EXPECT_EQ(looker->Query().value_or(Status{}).state, State::Running);

    auto stopping = service->Stop();
    ASSERT_TRUE(stopping) << stopping.error().Message();
    EXPECT_TRUE(stopping->state == State::StopPending || stopping->state == State::Stopped) << StateName(stopping->state);
    ASSERT_FALSE(WaitForState(Context::Background(), *service, State::Stopped, kPhaseTimeout, kPoll));
    EXPECT_EQ(service->Query().value_or(Status{}).processId, 0u);

    looker->Close();
    ASSERT_FALSE(service->Delete());
    service->Close();
    // The manager removes a service marked for deletion once its last handle is closed and its process
    // has ended; a stopped service's process may still be on its way out, so the name goes soon, not at once.
    std::optional<uint32_t> reopenedCode;
    const auto deadline = std::chrono::steady_clock::now() + kPhaseTimeout;
    do {
        auto reopened = manager->Open(name, kServiceQueryStatus);
        reopenedCode = WindowsErrorCode(test::ErrorOf(reopened));
        if (reopenedCode == kErrorServiceDoesNotExist) break;
        std::this_thread::sleep_for(kPoll);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(reopenedCode, kErrorServiceDoesNotExist);
}

TEST(ServicesContract, WaitingEndsWithTheContextOrTheTimeout) {
    test::TestHost host({.elevated = true});
    auto manager = Connect(kManagerAllAccess);
    ASSERT_TRUE(manager) << manager.error().Message();
    std::string name = UniqueServiceName();
    auto service = manager->Create({.name = name, .binaryPath = test::TestServiceCommandLine()}, kServiceAllAccess);
    ASSERT_TRUE(service) << service.error().Message();
    struct Cleanup {
        Service& service;
        ~Cleanup() { service.Delete().Ignore(); }
    } cleanup{*service};

    // Nobody starts it: a stopped service never reaches running.
    Error timedOut = WaitForState(Context::Background(), *service, State::Running, 50ms, kPoll);
    EXPECT_EQ(WindowsErrorCode(timedOut), kErrorServiceRequestTimeout) << timedOut.Message();
    EXPECT_NE(timedOut.Message().find(name), std::string::npos) << timedOut.Message();

    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    Error canceled = WaitForState(ctx, *service, State::Running, kPhaseTimeout, kPoll);
    EXPECT_TRUE(errors::Is(canceled, context::Canceled())) << canceled.Message();
}

}  // namespace
}  // namespace kelvo::platform::services
