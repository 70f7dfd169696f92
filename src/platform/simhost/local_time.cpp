// The simulated computer keeps the Linux machine's time zone (TZ, /etc/localtime).
#include "platform/local_time.h"

#include <ctime>

namespace kelvo::platform::zone {

std::chrono::seconds LocalOffset(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace kelvo::platform::zone
