// Durations and points in time as they appear in messages: Go's time.Duration.String ("1m0s", "45s",
// "1.5s", "500ms", "1h0m0s") and RFC 3339 in UTC ("2026-03-01T09:30:00Z") or at an offset
// ("2026-03-01T10:30:00+01:00").
#pragma once

#include <chrono>
#include <string>

namespace kelvo::text {

// Go's Duration.String of a nanosecond count: "0s", "1ns", "1.5µs", "500ms", "45s", "1m0s",
// "1h2m3.5s", negative values with a leading "-".
[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds duration);

template <class Rep, class Period>
[[nodiscard]] std::string FormatDuration(std::chrono::duration<Rep, Period> duration) {
    return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

// RFC 3339 in UTC with whole seconds (Go time.RFC3339 of a UTC time): "2026-03-01T09:30:00Z".
[[nodiscard]] std::string FormatRFC3339UTC(std::chrono::system_clock::time_point when);

// RFC 3339 in UTC with the fraction of the second, trailing zeros removed (Go time.RFC3339Nano):
// "2026-03-01T09:30:00.25Z", "2026-03-01T09:30:00Z" when the fraction is zero.
[[nodiscard]] std::string FormatRFC3339NanoUTC(std::chrono::system_clock::time_point when);

// RFC 3339 with whole seconds as a clock utcOffset away from UTC shows it (Go time.RFC3339 of a local
// time): "2026-03-01T10:30:00+01:00", "2026-03-01T04:00:00-05:30"; a zero offset is written "Z". Seconds
// of the offset are not written. The local offset comes from platform/local_time.h.
[[nodiscard]] std::string FormatRFC3339(std::chrono::system_clock::time_point when, std::chrono::seconds utcOffset);

}  // namespace kelvo::text
