#include "core/time_format.h"

#include <cstdint>

#include <fmt/format.h>

namespace kelvo::text {

namespace {

// Writes the fraction of value / 10^precision (".5", ".25") before end, omitting trailing zeros and the
// point when the fraction is zero; returns the new start and the integer part.
std::size_t FormatFraction(char* buffer, std::size_t end, std::uint64_t& value, int precision) {
    bool printed = false;
    for (int i = 0; i < precision; ++i) {
        std::uint64_t digit = value % 10;
        printed = printed || digit != 0;
        if (printed) buffer[--end] = static_cast<char>('0' + digit);
        value /= 10;
    }
    if (printed) buffer[--end] = '.';
    return end;
}

std::size_t FormatInteger(char* buffer, std::size_t end, std::uint64_t value) {
    if (value == 0) {
        buffer[--end] = '0';
        return end;
    }
    for (; value > 0; value /= 10) buffer[--end] = static_cast<char>('0' + value % 10);
    return end;
}

}  // namespace

// Port of Go's Duration.String: the largest unit is hours; below one second a single unit (ns, µs, ms)
// with a fraction.
std::string FormatDuration(std::chrono::nanoseconds duration) {
    char buffer[40];
    std::size_t end = sizeof(buffer);
    std::int64_t count = duration.count();
    bool negative = count < 0;
    std::uint64_t value = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    constexpr std::uint64_t kMicrosecond = 1000, kMillisecond = 1000 * kMicrosecond, kSecond = 1000 * kMillisecond;
    if (value < kSecond) {
        int precision = 0;
        buffer[--end] = 's';
        if (value == 0) return "0s";
        if (value < kMicrosecond) {
            buffer[--end] = 'n';
        } else if (value < kMillisecond) {
            precision = 3;
            buffer[--end] = '\xB5';  // U+00B5 MICRO SIGN in UTF-8 (C2 B5)
            buffer[--end] = '\xC2';
        } else {
            precision = 6;
            buffer[--end] = 'm';
        }
        end = FormatFraction(buffer, end, value, precision);
        end = FormatInteger(buffer, end, value);
    } else {
        buffer[--end] = 's';
        end = FormatFraction(buffer, end, value, 9);
        end = FormatInteger(buffer, end, value % 60);
        value /= 60;
        if (value > 0) {
            buffer[--end] = 'm';
            end = FormatInteger(buffer, end, value % 60);
            value /= 60;
            if (value > 0) {
                buffer[--end] = 'h';
                end = FormatInteger(buffer, end, value);
            }
        }
    }
    if (negative) buffer[--end] = '-';
    return std::string(buffer + end, sizeof(buffer) - end);
}

namespace {

std::string FormatRFC3339(std::chrono::system_clock::time_point when, bool withFraction,
                          std::chrono::seconds utcOffset = std::chrono::seconds(0)) {
    using namespace std::chrono;
    auto nanos = time_point_cast<nanoseconds>(when) + utcOffset;
    auto day = floor<days>(nanos);
    year_month_day date{day};
    auto sinceMidnight = nanos - day;
    auto seconds = floor<std::chrono::seconds>(sinceMidnight);
    hh_mm_ss<std::chrono::seconds> time{seconds};
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    if (withFraction) {
        long long fraction = (sinceMidnight - seconds).count();
        if (fraction != 0) {
            std::string digits = fmt::format("{:09d}", fraction);
            while (digits.back() == '0') digits.pop_back();
            out += "." + digits;
        }
    }
    if (utcOffset == std::chrono::seconds::zero()) {
        out += 'Z';
    } else {
        auto minutesEast = duration_cast<std::chrono::minutes>(utcOffset).count();
        char sign = minutesEast < 0 ? '-' : '+';
        if (minutesEast < 0) minutesEast = -minutesEast;
        out += fmt::format("{}{:02d}:{:02d}", sign, minutesEast / 60, minutesEast % 60);
    }
    return out;
}

}  // namespace

std::string FormatRFC3339UTC(std::chrono::system_clock::time_point when) { return FormatRFC3339(when, false); }

std::string FormatRFC3339NanoUTC(std::chrono::system_clock::time_point when) { return FormatRFC3339(when, true); }

std::string FormatRFC3339(std::chrono::system_clock::time_point when, std::chrono::seconds utcOffset) {
    return FormatRFC3339(when, false, utcOffset);
}

}  // namespace kelvo::text
