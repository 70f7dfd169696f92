// The secret that proves a request comes from the page this process opened: fresh per process, taken
// from the system's secure generator, compared in constant time. It is never logged.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::shell {

// 32 random bytes as 64 lower-case hex digits (safe in a URL fragment, a query and a header).
[[nodiscard]] Result<std::string> NewToken();

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
[[nodiscard]] bool TokensEqual(std::string_view presented, std::string_view expected);

}  // namespace kelvo::shell
