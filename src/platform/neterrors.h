// Sentinels for network failures that callers branch on, shared by the HTTP client and the TCP dialer
// of both implementations: test with errors::Is(err, net::ConnectionRefused()).
#pragma once

#include "core/error.h"

namespace kelvo::platform::net {

// The peer answered the connection attempt with a reset ("connection refused").
const Error& ConnectionRefused();
// The host name could not be resolved ("no such host").
const Error& HostNotFound();

}  // namespace kelvo::platform::net
