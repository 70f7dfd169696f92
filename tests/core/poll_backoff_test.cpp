#include <gtest/gtest.h>

#include <vector>

#include "core/poll_backoff.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

std::vector<Duration> firstPauses(PollBackoff backoff, size_t count) {
    std::vector<Duration> pauses;
    for (size_t i = 0; i < count; ++i) pauses.push_back(backoff.Next());
    return pauses;
}

TEST(PollBackoff, StartsShortGrowsAndStaysAtTheCeiling) {
    struct Case {
        const char* name;
        Duration ceiling, first;
        int growthPercent;
        std::vector<Duration> want;
    } cases[] = {
        {"grows by half to the ceiling", 100ms, 20ms, 50, {20ms, 30ms, 45ms, 67500us, 100ms, 100ms, 100ms}},
        {"grows by a tenth", 1s, 10ms, 10, {10ms, 11ms, 12100us, 13310us}},
        {"a ceiling below the first pause is every pause", 5ms, 20ms, 50, {5ms, 5ms, 5ms}},
        {"no ceiling means no pause", Duration::zero(), 20ms, 50, {0ms, 0ms, 0ms}},
        {"a negative ceiling is no pause", -1s, 20ms, 50, {0ms, 0ms}},
        {"a zero first pause still grows", 10ns, Duration::zero(), 50, {0ns, 1ns, 2ns, 3ns, 4ns, 6ns, 9ns, 10ns}},
        {"no growth still grows by a nanosecond", 1s, 10ms, 0, {10ms, 10000001ns, 10000002ns}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstPauses(PollBackoff(c.ceiling, c.first, c.growthPercent), c.want.size()), c.want) << c.name;
    EXPECT_EQ(firstPauses(PollBackoff(2s), 3), (std::vector<Duration>{20ms, 30ms, 45ms})) << "the defaults";
}

TEST(PollBackoff, PausesOfAMinuteLongWaitAddUpLikeTheFixedPauseOnceAtTheCeiling) {
    // The product's waits: what a wait of that length asks at most, against the old fixed pause.
    struct Case {
        Duration ceiling, wait;
        int fixedAttempts;
    } cases[] = {{3s, 60s, 20}, {2s, 45s, 22}, {1s, 45s, 45}, {500ms, 45s, 90}};
    for (const Case& c : cases) {
        PollBackoff backoff(c.ceiling);
        Duration slept = Duration::zero();
        int attempts = 0;
        while (slept < c.wait) {
            slept += backoff.Next();
            ++attempts;
        }
        // A handful of early attempts more, never a storm of them.
        EXPECT_GT(attempts, c.fixedAttempts) << c.ceiling.count();
        EXPECT_LE(attempts, c.fixedAttempts + 12) << c.ceiling.count();
    }
}

}  // namespace
}  // namespace kelvo
