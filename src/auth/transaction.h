// The PKCE transaction of one browser sign-in: random state and code verifier, the S256 challenge, the
// loopback callback address and the members site's authentication-check address the browser opens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::auth {

inline constexpr std::string_view kCallbackPath = "/kelvo_connect/";
inline constexpr std::chrono::minutes kTransactionLifetime{10};
inline constexpr size_t kStateBytes = 32;
inline constexpr size_t kCodeVerifierBytes = 48;

struct Transaction {
    std::string State;          // 32 random bytes, base64url without padding
    std::string CodeVerifier;   // 48 random bytes, base64url without padding
    std::string CodeChallenge;  // SHA-256 of the verifier, base64url without padding
    std::string CallbackURL;    // http://127.0.0.1:PORT/kelvo_connect/
    std::string BrowserURL;     // the authentication-check page with the PKCE query
    std::chrono::system_clock::time_point ExpiresAt{};

    bool operator==(const Transaction&) const = default;
};

// Where a listener listens: its network ("tcp") and port, and the address text for messages.
struct ListenerAddress {
    std::string network;
    std::string text;  // "127.0.0.1:50123"
    uint16_t port = 0;
};

// Builds the transaction for a listener; on error the record is empty.
[[nodiscard]] Result<Transaction> NewTransaction(const ListenerAddress& listener,
                                                 std::chrono::system_clock::time_point now,
                                                 std::string_view membersBaseURL);

// n secure random bytes as unpadded base64url.
[[nodiscard]] Result<std::string> randomURLSafe(size_t byteCount);
// The S256 code challenge of a verifier (RFC 7636).
[[nodiscard]] std::string pkceChallenge(std::string_view codeVerifier);
// http://127.0.0.1:PORT/kelvo_connect/; "unexpected listener address %q" for a non-TCP listener.
[[nodiscard]] Result<std::string> callbackURL(const ListenerAddress& listener);
// The authentication-check URL of the base (blank: the build's) with state, callback, code_challenge
// and code_challenge_method set, the query form-encoded with sorted keys.
[[nodiscard]] Result<std::string> buildBrowserURL(std::string_view membersBaseURL, std::string_view state,
                                                  std::string_view callbackURL, std::string_view codeChallenge);

}  // namespace kelvo::auth
