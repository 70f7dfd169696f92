// The runtime reports an unresponsive page again every few seconds while it hangs: the page is given
// time, then reloaded at most once per interval, and a new hang after a recovery starts afresh.
#include <vector>

#include <gtest/gtest.h>

#include "shell/webview2/unresponsive_page.h"

namespace kelvo::shell::webview2 {
namespace {

TEST(UnresponsivePage, IsReloadedAfterAWaitAndAtMostOncePerInterval) {
    using std::chrono::seconds;
    UnresponsivePatience patience{.wait = seconds(10), .interval = seconds(60), .sameHang = seconds(20)};
    struct Report {
        int at;  // seconds
        bool reload;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
    } cases[] = {
        {"a hang reported every 5 s is reloaded once it lasted 10 s, then once a minute",
         {{0, false}, {5, false}, {10, true}, {15, false}, {20, false}, {25, false}, {30, false}, {35, false},
          {40, false}, {45, false}, {50, false}, {55, false}, {60, false}, {65, false}, {70, true}, {75, false}}},
        {"a short hang that recovers is never reloaded", {{0, false}, {5, false}}},
        {"two hangs with a recovery between start their wait afresh",
         {{0, false}, {5, false}, {100, false}, {105, false}, {110, true}}},
        {"a new hang soon after a reload waits for the interval",
         {{0, false}, {10, true}, {40, false}, {45, false}, {50, false}, {55, false}, {60, false}, {70, true}}},
    };
    for (const Case& c : cases) {
        UnresponsivePage page(patience);
        UnresponsivePage::Clock::time_point start{};
        for (const Report& report : c.reports)
            EXPECT_EQ(page.Reported(start + seconds(report.at)), report.reload) << c.name << ", report at " << report.at << " s";
    }
}

TEST(UnresponsivePage, WithoutAWaitIsReloadedAtTheFirstReportOnly) {
    UnresponsivePage page({.wait = std::chrono::milliseconds(0), .interval = std::chrono::hours(1)});
    UnresponsivePage::Clock::time_point start{};
    EXPECT_TRUE(page.Reported(start));
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(page.Reported(start + std::chrono::seconds(5 * i))) << i;
}

}  // namespace
}  // namespace kelvo::shell::webview2
