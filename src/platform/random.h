// Cryptographically secure random bytes from the operating system (getrandom on Linux, BCryptGenRandom on
// Windows). Used for PKCE verifiers, OAuth state and random names.
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace kelvo::platform {

// n bytes from the system's secure generator. A generator failure is returned, never papered over
// with weaker randomness.
[[nodiscard]] Result<std::string> RandomBytes(size_t n);

}  // namespace kelvo::platform
