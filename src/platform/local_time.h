// The computer's time zone as its clock shows it: the offset from UTC at a moment (summer time
// included). For messages that name a point in local time.
#pragma once

#include <chrono>

namespace kelvo::platform::zone {

// Local time minus UTC at that moment ("+01:00" is 3600 s); 0 when the zone cannot be read.
[[nodiscard]] std::chrono::seconds LocalOffset(std::chrono::system_clock::time_point when);

}  // namespace kelvo::platform::zone
