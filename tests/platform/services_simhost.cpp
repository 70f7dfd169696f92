// The simulated service manager: refusals for an ordinary process, configured failures, the
// services.json format, and several writers at once.
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/services.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"
#include "error_of.h"
#include "support/test_host.h"

namespace kelvo::platform::services {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void SeedService(std::string_view name, const json& entry) {
    ASSERT_FALSE(simhost::UpdateHostFile("services.json", [&](json& doc) {
        doc["services"][std::string(name)] = entry;
        return Error();
    }));
}

json ReadServices() { return simhost::ReadHostFile("services.json").value_or(json())["services"]; }

TEST(ServicesSimhost, AnOrdinaryProcessMayLookButNotControl) {
    test::TestHost host;
    SeedService("Tailscale", {{"state", "running"}, {"pid", 4242}});

    struct ManagerCase { uint32_t access; bool allowed; } managers[] = {
        {kManagerConnect, true},
        {kManagerConnect | kManagerEnumerate, true},
        {kManagerAllAccess, false},
        {kManagerCreateService, false},
    };
    for (auto c : managers) {
        auto manager = Connect(c.access);
        EXPECT_EQ(manager.has_value(), c.allowed) << fmt::format("{:#x}", c.access);
        if (!c.allowed) { EXPECT_EQ(WindowsErrorCode(test::ErrorOf(manager)), kErrorAccessDenied); }
    }

    auto manager = Connect(kManagerConnect);
    ASSERT_TRUE(manager);
    struct ServiceCase { uint32_t access; bool allowed; } opens[] = {
        {kServiceQueryStatus, true},
        {kServiceQueryStatus | kServiceQueryConfig, true},
        {kServiceAllAccess, false},
        {kServiceStart, false},
        {kServiceStop, false},
    };
    for (auto c : opens) {
        auto service = manager->Open("tailscale", c.access);
        EXPECT_EQ(service.has_value(), c.allowed) << fmt::format("{:#x}", c.access);
        if (!c.allowed) { EXPECT_EQ(WindowsErrorCode(test::ErrorOf(service)), kErrorAccessDenied); }
    }
    // A missing service is reported as missing before any access check, as Windows does.
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(manager->Open("TailscaleService", kServiceAllAccess))),
              kErrorServiceDoesNotExist);

    auto looker = manager->Open("Tailscale", kServiceQueryStatus);
    ASSERT_TRUE(looker);
    auto status = looker->Query();
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(status->state, State::Running);
    EXPECT_EQ(status->processId, 4242u);
    // Rights are those granted at open, even when the process is elevated later.
    host.SetElevated(true);
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(looker->Stop())), kErrorAccessDenied);
    EXPECT_EQ(WindowsErrorCode(looker->Start()), kErrorAccessDenied);
    EXPECT_EQ(WindowsErrorCode(looker->Delete()), kErrorAccessDenied);
}

TEST(ServicesSimhost, PhasesFollowTheClockAndConfiguredFailures) {
    test::TestHost host({.elevated = true});
    int64_t longAgo = 1000;  // Unix milliseconds: every pending phase has long ended
    struct Case {
        std::string_view name;
        json entry;
        State want;
        uint32_t exitCode;
    } cases[] = {
        {"StartedLongAgo", {{"state", "start_pending"}, {"since_ms", longAgo}, {"pid", 8}}, State::Running, 0},
        {"StartsForever", {{"state", "start_pending"}, {"since_ms", longAgo}, {"start_delay_ms", INT64_C(1) << 60}},
         State::StartPending, 0},
        {"CrashesOnStart", {{"state", "start_pending"}, {"since_ms", longAgo}, {"start_failure_exit_code", 1067}},
         State::Stopped, 1067},
        {"StoppedLongAgo", {{"state", "stop_pending"}, {"since_ms", longAgo}, {"pid", 8}}, State::Stopped, 0},
        {"Paused", {{"state", "paused"}, {"pid", 8}}, State::Paused, 0},
    };
    for (const auto& c : cases) SeedService(c.name, c.entry);
    auto manager = Connect(kManagerConnect);
    ASSERT_TRUE(manager);
    for (const auto& c : cases) {
        auto service = manager->Open(c.name, kServiceQueryStatus);
        ASSERT_TRUE(service) << c.name;
        auto status = service->Query();
        ASSERT_TRUE(status) << c.name << ": " << status.error().Message();
        EXPECT_EQ(status->state, c.want) << c.name << ": " << StateName(status->state);
        EXPECT_EQ(status->win32ExitCode, c.exitCode) << c.name;
    }
    // Queries compute; they never rewrite the file.
    EXPECT_EQ(ReadServices()["StartedLongAgo"]["state"], "start_pending");
}

TEST(ServicesSimhost, StartFailuresAndControlsAtTheWrongTime) {
    test::TestHost host({.elevated = true});
    SeedService("Refuses", {{"state", "stopped"}, {"start_error", 1053}});
    SeedService("Disabled", {{"state", "stopped"}, {"start_type", "disabled"}});
    SeedService("Starting", {{"state", "start_pending"}, {"since_ms", INT64_C(1) << 50}});
    auto manager = Connect(kManagerAllAccess);
    ASSERT_TRUE(manager);
    struct Case { std::string_view name; bool stop; uint32_t want; } cases[] = {
        {"Refuses", false, kErrorServiceRequestTimeout},
        {"Disabled", false, kErrorServiceDisabled},
        {"Starting", false, kErrorServiceAlreadyRunning},
        {"Starting", true, kErrorServiceCannotAcceptCtrl},
    };
    for (const auto& c : cases) {
        auto service = manager->Open(c.name, kServiceAllAccess);
        ASSERT_TRUE(service) << c.name;
        Error err = c.stop ? test::ErrorOf(service->Stop()) : service->Start();
        EXPECT_EQ(WindowsErrorCode(err), c.want) << c.name << ": " << err.Message();
    }
}

TEST(ServicesSimhost, CreateWritesTheDocumentedFormat) {
    test::TestHost host({.elevated = true});
    auto manager = Connect(kManagerAllAccess);
    ASSERT_TRUE(manager);
    auto service = manager->Create({.name = "Tailscale", .binaryPath = "\"C:\\Program Files\\Tailscale\\tailscaled.exe\"",
                                    .startType = StartType::Auto},
                                   kServiceAllAccess);
    ASSERT_TRUE(service) << service.error().Message();
    ASSERT_FALSE(service->Start());
    json entry = ReadServices()["Tailscale"];
    EXPECT_EQ(entry["display_name"], "Tailscale");
    EXPECT_EQ(entry["binary_path"], "\"C:\\Program Files\\Tailscale\\tailscaled.exe\"");
    EXPECT_EQ(entry["start_type"], "auto");
    EXPECT_EQ(entry["state"], "start_pending");
    EXPECT_GT(entry["since_ms"].get<int64_t>(), 0);
    EXPECT_NE(entry["pid"].get<int64_t>(), 0);
    EXPECT_EQ(entry["start_delay_ms"], 1000);
    EXPECT_EQ(entry["stop_delay_ms"], 500);
}

TEST(ServicesSimhost, ARunningServiceDeletedLingersUntilItStops) {
    test::TestHost host({.elevated = true});
    SeedService("Lingering", {{"state", "running"}, {"pid", 12}, {"stop_delay_ms", 0}});
    auto manager = Connect(kManagerAllAccess);
    ASSERT_TRUE(manager);
    auto service = manager->Open("Lingering", kServiceAllAccess);
    ASSERT_TRUE(service);
    ASSERT_FALSE(service->Delete());
    EXPECT_TRUE(manager->Open("Lingering", kServiceQueryStatus).has_value());
    EXPECT_EQ(WindowsErrorCode(service->Start()), kErrorServiceMarkedForDelete);
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(manager->Create({.name = "Lingering", .binaryPath = "x.exe"}, kServiceAllAccess))),
              kErrorServiceMarkedForDelete);
    auto stopped = service->Stop();
    ASSERT_TRUE(stopped) << stopped.error().Message();
    EXPECT_EQ(stopped->state, State::Stopped);
    EXPECT_EQ(WindowsErrorCode(test::ErrorOf(manager->Open("Lingering", kServiceQueryStatus))),
              kErrorServiceDoesNotExist);
    EXPECT_TRUE(manager->Create({.name = "Lingering", .binaryPath = "x.exe"}, kServiceAllAccess).has_value());
}

TEST(ServicesSimhost, ConcurrentWritersLoseNothing) {
    test::TestHost host({.elevated = true});
    constexpr int kWriters = 8;
    std::vector<std::jthread> writers;
    std::atomic<int> failures{0};
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([i, &failures] {
            auto manager = Connect(kManagerAllAccess);
            if (!manager) return void(++failures);
            auto service = manager->Create({.name = fmt::format("Parallel{}", i), .binaryPath = "p.exe"}, kServiceAllAccess);
            if (!service || service->Start()) ++failures;
        });
    }
    writers.clear();
    EXPECT_EQ(failures.load(), 0);
    json services = ReadServices();
    for (int i = 0; i < kWriters; ++i) {
        std::string name = fmt::format("Parallel{}", i);
        ASSERT_TRUE(services.contains(name)) << services.dump(2);
        EXPECT_EQ(services[name]["state"], "start_pending");
    }
}

}  // namespace
}  // namespace kelvo::platform::services
