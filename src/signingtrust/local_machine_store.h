// The three store operations the trust service is built from, each opening and closing its own store
// handle. Internal to signingtrust (its tests use them too).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "platform/certstore.h"

namespace kelvo::signingtrust {

// Opens an existing Local Machine system store ("Root", "TrustedPublisher"); a missing store is not
// created. Failure: "open <name> certificate store: <Windows error>".
[[nodiscard]] Result<platform::certstore::Store> openLocalMachineStore(std::string_view storeName, bool readOnly);

// Whether the store holds the certificate with this SHA-1 thumbprint; opens the store read-only only.
[[nodiscard]] Result<bool> certificateInLocalMachineStore(std::string_view storeName, std::span<const uint8_t> thumbprint);

// Adds the certificate, replacing a copy with the same thumbprint, with code signing as the entry's only
// allowed use (its enhanced key usage property); needs administrator rights.
[[nodiscard]] Error addCertificateToLocalMachineStore(std::string_view storeName, std::span<const uint8_t> certificateDER);

}  // namespace kelvo::signingtrust
