#include <gtest/gtest.h>

#include "app_internals.h"
#include "platform/simhost/host.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

class LoggingFailureTest : public test::HostTest {};

TEST_F(LoggingFailureTest, WithoutAnyAppDataFolderStartupEndsInError) {
    ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [](nlohmann::json& host) {
        host["environment"]["LOCALAPPDATA"] = "";
        host["environment"]["APPDATA"] = "";
        return Error();
    }));
    auto app = NewTestApp();
    RecordingHost shellHost;
    app->Startup(Context::Background(), shellHost);
    Snapshot snapshot = app->GetSnapshot();
    EXPECT_EQ(snapshot.State, "ERROR");
    EXPECT_EQ(snapshot.Message, "Unable to initialize logging.");
    EXPECT_EQ(snapshot.Error, "Unable to initialize logging.");
    EXPECT_EQ(snapshot.LogPath, "");
    EXPECT_FALSE(AppInternals::logger(*app));
    app->Shutdown(Context::Background());
    EXPECT_EQ(AppInternals::runningTasks(*app), 0u);  // no checks were started
}

TEST_F(LoggingFailureTest, WithoutLocalAppDataTheLogMovesToRoamingAppData) {
    ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [](nlohmann::json& host) {
        host["environment"]["LOCALAPPDATA"] = "";
        return Error();
    }));
    auto logger = logsafe::Logger::New();
    ASSERT_TRUE(logger) << logger.error().Message();
    EXPECT_EQ(logger->Path(), "C:\\Users\\ana\\AppData\\Roaming\\OrvaleKelvoConnect\\logs\\connect.log");
}

}  // namespace
}  // namespace kelvo::app
