// Windows Installer's exit codes as every installer run reads them: success, success that needs a
// restart, and "another installation is in progress" waited out within the step's time limit.
#include <gtest/gtest.h>

#include <vector>

#include "installers/installer_exit.h"
#include "platform/process.h"

namespace kelvo::installers {
namespace {

using namespace std::chrono_literals;

// An installer whose runs end with the given exit codes in turn (the last one repeats); 0 is success.
struct ScriptedInstaller {
    std::vector<uint32_t> codes;
    std::vector<Duration> timesGiven;

    InstallerRun Run() {
        return [this](const Context&, Duration timeLeft) -> Result<std::string> {
            timesGiven.push_back(timeLeft);
            const uint32_t code = codes[std::min(timesGiven.size(), codes.size()) - 1];
            if (code == 0) return std::string("done");
            return Fail(errors::Wrap(platform::process::NewExitError(code), "%w: installer output"));
        };
    }
};

TEST(RunInstaller, ReadsWindowsInstallerExitCodes) {
    struct Case {
        std::vector<uint32_t> codes;
        int64_t wantEnd;   // the successful end's code, or -1 for a failure
        int64_t wantFail;  // the failure's exit code
        size_t wantRuns;
    } cases[] = {
        {{0}, 0, 0, 1},
        {{3010}, 3010, 0, 1},
        {{1641}, 1641, 0, 1},
        {{1618, 1618, 0}, 0, 0, 3},
        {{1618, 3010}, 3010, 0, 2},
        {{1603}, -1, 1603, 1},
        {{1618, 1603}, -1, 1603, 2},
        {{1}, -1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.codes));
        ScriptedInstaller installer{.codes = c.codes};
        Result<InstallerEnd> end =
            RunInstaller(Context::Background(), {.logName = "test", .timeLimit = 60s, .busyPause = 1ms}, installer.Run(),
                         logsafe::Logger());
        EXPECT_EQ(installer.timesGiven.size(), c.wantRuns);
        if (c.wantEnd >= 0) {
            ASSERT_TRUE(end) << end.error().Message();
            EXPECT_EQ(end->code, c.wantEnd);
            EXPECT_EQ(end->completion(), c.wantEnd == 0 ? Completion::Installed : Completion::RestartRequired);
            continue;
        }
        ASSERT_FALSE(end);
        EXPECT_EQ(ExitCode(end.error()), c.wantFail);
        EXPECT_EQ(end.error().Message(), "exit status " + std::to_string(c.wantFail) + ": installer output")
            << "returned as it came";
    }
}

TEST(RunInstaller, GivesUpOnAnotherInstallationAtTheTimeLimitAndSharesIt) {
    ScriptedInstaller installer{.codes = {1618}};
    Result<InstallerEnd> end = RunInstaller(Context::Background(), {.logName = "test", .timeLimit = 300ms, .busyPause = 20ms},
                                            installer.Run(), logsafe::Logger());
    ASSERT_FALSE(end);
    EXPECT_EQ(ExitCode(end.error()), 1618);
    ASSERT_GE(installer.timesGiven.size(), 2u) << "tried again";
    // Every run has what is left of the one limit, never more.
    for (size_t i = 0; i < installer.timesGiven.size(); ++i) {
        EXPECT_LE(installer.timesGiven[i], 300ms) << i;
        if (i > 0) EXPECT_LT(installer.timesGiven[i], installer.timesGiven[i - 1]) << i;
    }
}

TEST(RunInstaller, ACancelledRunStopsWaiting) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    ScriptedInstaller installer{.codes = {1618}};
    InstallerRun run = [&](const Context& runCtx, Duration timeLeft) {
        Result<std::string> result = installer.Run()(runCtx, timeLeft);
        cancel();  // the member closes the window while another installation runs
        return result;
    };
    Result<InstallerEnd> end =
        RunInstaller(ctx, {.logName = "test", .timeLimit = 60s, .busyPause = 50ms}, run, logsafe::Logger());
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().Message(), "context canceled");
    EXPECT_EQ(installer.timesGiven.size(), 1u);
}

}  // namespace
}  // namespace kelvo::installers
