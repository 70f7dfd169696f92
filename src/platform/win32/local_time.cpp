// The offset comes from converting the moment itself, so the summer-time rule of that date applies,
// not the one in force today.
#include "platform/local_time.h"

#include <windows.h>

#include <cstdint>

namespace kelvo::platform::zone {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

int64_t FileTimeValue(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

std::chrono::seconds LocalOffset(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    int64_t ticks = duration_cast<seconds>(when.time_since_epoch()).count() * 10000000LL + kUnixEpochInFileTime;
    FILETIME utcFile{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
    SYSTEMTIME utc{}, local{};
    FILETIME localFile{};
    if (!::FileTimeToSystemTime(&utcFile, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !::SystemTimeToFileTime(&local, &localFile))
        return seconds(0);
    return seconds((FileTimeValue(localFile) - FileTimeValue(utcFile)) / 10000000LL);
}

}  // namespace kelvo::platform::zone
