// Data protection bound to the current Windows user account (CryptProtectData / CryptUnprotectData
// with CRYPTPROTECT_UI_FORBIDDEN, no entropy, no description). Used for the hand-off file that
// carries the signed-in state to the elevated instance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::dpapi {

// CryptUnprotectData's answer for a blob whose master key this account does not hold (another
// user's data): "Key not valid for use in specified state."
inline constexpr uint32_t kNteBadKeyState = 0x8009000B;

// Encrypts bytes for the current user; the output is an opaque blob. Empty input is valid.
[[nodiscard]] Result<std::string> Protect(std::string_view plain);
// Decrypts a blob made by Protect under the same account. A damaged or altered blob gives
// ERROR_INVALID_DATA (13); another account's blob gives kNteBadKeyState.
[[nodiscard]] Result<std::string> Unprotect(std::string_view blob);

}  // namespace kelvo::platform::dpapi
