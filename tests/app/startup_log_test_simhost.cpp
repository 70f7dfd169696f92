// The start-up writes one line as it reaches READY_FOR_AUTH: its time since the process started beside
// the time the programs of its checks took, so a slow start can be told apart from slow tools.
#include <regex>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_internals.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_host.h"
#include "tailscale/simulated_tailscale.h"

namespace kelvo::app {
namespace {

int64_t milliseconds(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

TEST(StartupLog, ReadyForAuthLineSetsTheStartAgainstTheChecksPrograms) {
    struct Case {
        std::string name;
        bool tailscaleInstalled;
    } cases[] = {
        {"nothing installed: no check runs a program", false},
        {"Tailscale installed: its commands run and are counted", true},
    };
    const std::regex line(R"(INFO startup finished state=READY_FOR_AUTH duration_ms=(\d+) outside_programs_ms=(\d+)\n)");
    for (const Case& c : cases) {
        test::TestHost host;
        if (c.tailscaleInstalled) tailscale::test::installFakeTailscale(host);
        auto app = NewTestApp();
        AppInternals::setTailscaleSettings(*app, tailscale::test::fastSettings());
        RecordingHost shellHost;
        const int64_t programsBefore = milliseconds(platform::process::TimeInPrograms());
        app->Startup(Context::Background(), shellHost);
        ASSERT_TRUE(shellHost.WaitForState("READY_FOR_AUTH")) << c.name;
        std::string log = platform::fs::ReadFile(AppInternals::logger(*app).Path()).value_or("");
        app->Shutdown(Context::Background());

        std::smatch found;
        ASSERT_TRUE(std::regex_search(log, found, line)) << c.name << "\n" << log;
        EXPECT_FALSE(std::regex_search(found.suffix().first, log.cend(), line)) << c.name << ": logged twice\n" << log;
        const int64_t sinceStart = std::stoll(found[1]);
        const int64_t programs = std::stoll(found[2]);
        if (c.tailscaleInstalled) EXPECT_GT(programs, programsBefore) << c.name;
        else EXPECT_EQ(programs, programsBefore) << c.name;
        // The programs ran one after another inside the start-up.
        EXPECT_GE(sinceStart, programs - programsBefore) << c.name;
    }
}

}  // namespace
}  // namespace kelvo::app
