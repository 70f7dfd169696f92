#include <signal.h>

#include <gtest/gtest.h>

#include "closingprocedures/webview_cleanup.h"
#include "platform/process.h"
#include "platform/simhost/host.h"
#include "support/test_host.h"

namespace kelvo::closingprocedures {
namespace {

namespace process = platform::process;

class WaitForParentTest : public test::HostTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [](nlohmann::json& h) {
            h["fake_powershell"] = "hang";
            return Error();
        }));
    }
    const std::vector<std::string> query{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                         "(Get-CimInstance -ClassName Win32_ComputerSystemProduct).UUID"};
};

TEST_F(WaitForParentTest, AProcessThatHasEndedNeedsNoWait) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
    auto ran = process::Run(ctx, {.program = "powershell.exe", .args = query});
    cancel();
    ASSERT_FALSE(ran);  // killed at its time-out; its pid is gone now
    auto pid = process::StartDetached("C:\\Windows\\System32\\powershell.exe", {"-Version"});
    ASSERT_TRUE(pid) << pid.error().Message();
    EXPECT_FALSE(waitForProcessExit(*pid, std::chrono::seconds(10)));  // it refuses the arguments and ends
}

TEST_F(WaitForParentTest, AParentStillRunningAfterTheTimeOutIsAnError) {
    auto pid = process::StartDetached("C:\\Windows\\System32\\powershell.exe", query);
    ASSERT_TRUE(pid) << pid.error().Message();
    EXPECT_EQ(waitForProcessExit(*pid, std::chrono::milliseconds(200)).Message(),
              fmt::format("timed out waiting for parent process {}", *pid));
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    EXPECT_FALSE(waitForProcessExit(*pid, std::chrono::seconds(10)));
}

TEST_F(WaitForParentTest, AnExecutableOutsideTheHostIsReportedBeforeWaiting) {
    // This test program does not live on the simulated host's drives, so the folder cannot be derived.
    CleanupInvocation result = HandleWebViewCleanupInvocation({"--kelvo-connect-cleanup-webview", "1"});
    EXPECT_TRUE(result.handled);
    EXPECT_TRUE(result.err.Message().starts_with("resolve executable path: ")) << result.err.Message();
}

}  // namespace
}  // namespace kelvo::closingprocedures
