// This program is linked with the build-time values of a build made without configuration.
#include <gtest/gtest.h>

#include "app/app_internals.h"
#include "config/config.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

class UnconfiguredStartupTest : public test::HostTest {};

TEST_F(UnconfiguredStartupTest, RefusesToRunAndLogsTheReason) {
    EXPECT_EQ(config::ValidateEmbedded().Message(),
              "this executable was built without embedded configuration; run .compiling\\build-windows.ps1");
    auto app = NewTestApp();
    RecordingHost shellHost;
    app->Startup(Context::Background(), shellHost);

    Snapshot snapshot = app->GetSnapshot();
    EXPECT_EQ(snapshot.State, "ERROR");
    EXPECT_EQ(snapshot.Message, "This Kelvo Vedivov executable is not publication-ready.");
    EXPECT_EQ(snapshot.Error, "This Kelvo Vedivov executable is not publication-ready.");
    EXPECT_EQ(shellHost.States().back(), "ERROR");

    auto log = platform::fs::ReadFile(AppInternals::logger(*app).Path());
    ASSERT_TRUE(log);
    // Under Wine the account's log is shared with earlier runs: look only after this run's entry.
    size_t entry = log->rfind(" ERROR stage=startup error=this executable was built without embedded configuration; "
                              "run .compiling\\build-windows.ps1\n");
    ASSERT_NE(entry, std::string::npos) << *log;
    EXPECT_EQ(log->find("starting Orvale Kelvo Vedivov", entry), std::string::npos);
    app->Shutdown(Context::Background());
    EXPECT_EQ(AppInternals::runningTasks(*app), 0u);
}

}  // namespace
}  // namespace kelvo::app
