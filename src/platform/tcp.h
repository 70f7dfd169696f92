// TCP reachability probe: opens one connection and closes it at once. Used to wait for a server that
// sits behind the overlay network before any real work is sent to it.
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace kelvo::platform::tcp {

// Connects to address ("host:port", "[v6]:port") and closes the connection again. Returns no error
// once the connection was established. Failures read like
//   "dial tcp 127.0.0.1:9: connect: connection refused"   (errors::Is(err, net::ConnectionRefused()))
//   "dial tcp 127.0.0.1:9: i/o timeout"                  (errors::Is(err, context::DeadlineExceeded()))
//   "dial tcp nosuch.invalid:80: lookup nosuch.invalid: no such host" (net::HostNotFound())
// A timeout of zero means only ctx bounds the attempt; when ctx ends first its own error is wrapped
// ("dial tcp ...: context canceled"). Name resolution is not interruptible on every platform, so a
// hanging resolver may delay the return past the timeout.
[[nodiscard]] Error Dial(const Context& ctx, std::string_view address, Duration timeout);

}  // namespace kelvo::platform::tcp
