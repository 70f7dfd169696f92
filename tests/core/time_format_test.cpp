#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/time_format.h"

namespace kelvo::text {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, WritesGoDurationStrings) {
    struct Case {
        std::chrono::nanoseconds in;
        std::string_view want;
    } cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {1100ns, "1.1\u00b5s"},
        {2200us, "2.2ms"},
        {500ms, "500ms"},
        {1000001ns, "1.000001ms"},
        {1500ms, "1.5s"},
        {45s, "45s"},
        {60s, "1m0s"},
        {90s, "1m30s"},
        {120s, "2m0s"},
        {10min, "10m0s"},
        {20min, "20m0s"},
        {1h, "1h0m0s"},
        {1h + 2min + 3500ms, "1h2m3.5s"},
        {-1s, "-1s"},
        {-1500us, "-1.5ms"},
        {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
        {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(FormatDuration(in), want) << in.count();
}

TEST(FormatDuration, AcceptsAnyChronoDuration) {
    EXPECT_EQ(FormatDuration(std::chrono::seconds(60)), "1m0s");
    EXPECT_EQ(FormatDuration(std::chrono::minutes(5)), "5m0s");
    EXPECT_EQ(FormatDuration(std::chrono::duration<double>(0.25)), "250ms");
}

std::chrono::system_clock::time_point At(std::chrono::sys_days day, std::chrono::nanoseconds offset) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(day + offset);
}

TEST(FormatRFC3339, WritesUTCWithZ) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point in;
        std::string_view seconds, nano;
    } cases[] = {
        {At(sys_days{2026y / 3 / 1}, 9h + 30min), "2026-03-01T09:30:00Z", "2026-03-01T09:30:00Z"},
        {At(sys_days{2026y / 12 / 31}, 23h + 59min + 59s + 250ms), "2026-12-31T23:59:59Z", "2026-12-31T23:59:59.25Z"},
        {At(sys_days{2024y / 2 / 29}, 1ns), "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000000001Z"},
        {At(sys_days{1970y / 1 / 1}, -500ms), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.5Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRFC3339UTC(c.in), c.seconds);
        EXPECT_EQ(FormatRFC3339NanoUTC(c.in), c.nano);
    }
}

TEST(FormatRFC3339, WritesTheClockOfAnOffsetWithTheOffset) {
    using namespace std::chrono;
    auto noonUTC = At(sys_days{2026y / 3 / 1}, 12h);
    struct Case {
        seconds offset;
        std::string_view want;
    } cases[] = {
        {0s, "2026-03-01T12:00:00Z"},
        {1h, "2026-03-01T13:00:00+01:00"},
        {5h + 30min, "2026-03-01T17:30:00+05:30"},
        {-(3h + 30min), "2026-03-01T08:30:00-03:30"},
        {14h, "2026-03-02T02:00:00+14:00"},       // the next day east of UTC
        {-12h - 1s, "2026-02-28T23:59:59-12:00"}, // seconds of an offset are not written
    };
    for (const auto& c : cases) EXPECT_EQ(FormatRFC3339(noonUTC, c.offset), c.want) << c.offset.count();
}

}  // namespace
}  // namespace kelvo::text
