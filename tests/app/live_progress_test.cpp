// The moving details of the synchronisation and download steps: their texts and their pace.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/live_progress.h"

namespace kelvo::app {
namespace {

using namespace std::chrono_literals;

TEST(LiveProgressText, SynchronisationReadsFolderFilesAndPercent) {
    struct Case {
        tortoisesvn::SyncProgress progress;
        std::string_view want;
    } cases[] = {
        {{"Common", 1234, 3000, 41}, "Synchronizing Common: 1,234 of 3,000 files (41%)"},
        {{"Team Docs", 0, 12, 0}, "Synchronizing Team Docs: 0 of 12 files (0%)"},
        {{"Common", 1234567, 2000000, 61}, "Synchronizing Common: 1,234,567 of 2,000,000 files (61%)"},
        {{"", 0, 999, 0}, "Synchronizing the repository: 0 of 999 files (0%)"},
        {{"Software", 17, 0, 0}, "Synchronizing Software: 17 files"},
        {{"Common", 3000, 3000, 100}, "Synchronizing Common: 3,000 of 3,000 files (100%)"},
    };
    for (const Case& c : cases) EXPECT_EQ(syncProgressDetail(c.progress), c.want);
}

TEST(LiveProgressText, DownloadsReadBytesInOneUnitWithAPercentThatWaitsForTheLastByte) {
    constexpr uint64_t MB = 1024 * 1024;
    struct Case {
        std::string_view product;
        installers::DownloadProgress progress;
        std::string_view want;
    } cases[] = {
        {"Tailscale", {12 * MB + 300 * 1024, 45 * MB}, "Downloading Tailscale: 12.3 of 45.0 MB (27%)"},
        {"TortoiseSVN", {0, 20 * MB}, "Downloading TortoiseSVN: 0.0 of 20.0 MB (0%)"},
        {"TortoiseSVN", {20 * MB - 1, 20 * MB}, "Downloading TortoiseSVN: 20.0 of 20.0 MB (99%)"},
        {"TortoiseSVN", {20 * MB, 20 * MB}, "Downloading TortoiseSVN: 20.0 of 20.0 MB (100%)"},
        {"Tailscale", {3000, 13000}, "Downloading Tailscale: 3 of 13 KB (23%)"},
        {"Tailscale", {0, 0}, "Downloading Tailscale: 0 of 0 KB (100%)"},
        {"Tailscale", {2 * 1024 * MB, 3 * 1024 * MB}, "Downloading Tailscale: 2.00 of 3.00 GB (66%)"},
        {"Tailscale", {5 * MB, std::nullopt}, "Downloading Tailscale: 5.0 MB"},
        {"Tailscale", {512, std::nullopt}, "Downloading Tailscale: 1 KB"},
    };
    for (const Case& c : cases) EXPECT_EQ(downloadProgressDetail(c.product, c.progress), c.want);
}

// A clock the test moves by hand.
struct ManualClock {
    Clock::time_point now = Clock::time_point() + 1h;
    progressThrottle::Now Reader() {
        return [this] { return now; };
    }
};

TEST(LiveProgressThrottle, LetsOneUpdateThroughPerIntervalAndAlwaysTheFinalOne) {
    struct Step {
        std::chrono::milliseconds advance;
        bool final;
        bool want;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    } cases[] = {
        {"first passes, then one per 250 ms",
         {{0ms, false, true}, {100ms, false, false}, {100ms, false, false}, {50ms, false, true}, {249ms, false, false},
          {1ms, false, true}}},
        {"a final update never waits", {{0ms, false, true}, {10ms, true, true}, {10ms, true, true}}},
        {"the interval counts from the last update let through",
         {{0ms, false, true}, {200ms, true, true}, {200ms, false, false}, {50ms, false, true}}},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        progressThrottle throttle(kLiveDetailInterval, clock.Reader());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            clock.now += c.steps[i].advance;
            EXPECT_EQ(throttle.Admit(c.steps[i].final), c.steps[i].want) << c.name << ", step " << i;
        }
    }
}

TEST(LiveProgressReceivers, PublishChangedTextsAtTheThrottlesPaceAndTheFinalOne) {
    ManualClock clock;
    std::vector<std::string> published;
    tortoisesvn::SyncProgressReceiver sync =
        syncDetailReceiver([&](const std::string& detail) { published.push_back(detail); }, 250ms, clock.Reader());
    sync({"Common", 0, 4, 0});
    sync({"Common", 0, 4, 0});      // the same text: nothing new to show
    sync({"Common", 1, 4, 25});     // within the interval of the first
    clock.now += 300ms;
    sync({"Common", 2, 4, 50});
    sync({"Common", 4, 4, 100});    // final: at once
    EXPECT_EQ(published, (std::vector<std::string>{"Synchronizing Common: 0 of 4 files (0%)",
                                                   "Synchronizing Common: 2 of 4 files (50%)",
                                                   "Synchronizing Common: 4 of 4 files (100%)"}));

    published.clear();
    installers::DownloadProgressReceiver download = downloadDetailReceiver(
        "Tailscale", [&](const std::string& detail) { published.push_back(detail); }, 250ms, clock.Reader());
    download({0, 13000});
    download({6000, 13000});
    download({13000, 13000});
    EXPECT_EQ(published, (std::vector<std::string>{"Downloading Tailscale: 0 of 13 KB (0%)",
                                                   "Downloading Tailscale: 13 of 13 KB (100%)"}));
}

}  // namespace
}  // namespace kelvo::app
