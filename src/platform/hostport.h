// Splits "host:port" / "[v6]:port" the way dialers expect, for both implementations of the dialer and
// the HTTP client.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::net {

struct HostPort {
    std::string host;  // without brackets
    std::string port;  // decimal digits
};

// "missing port in address", "too many colons in address" and a non-numeric or out-of-range port are
// errors naming the address.
[[nodiscard]] Result<HostPort> SplitHostPort(std::string_view address);
// The inverse: brackets an IPv6 host.
[[nodiscard]] std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace kelvo::platform::net
