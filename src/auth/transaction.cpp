#include "auth/transaction.h"

#include <fmt/format.h>

#include "config/config.h"
#include "core/base64.h"
#include "core/print_verbs.h"
#include "core/url.h"
#include "platform/crypto.h"
#include "platform/random.h"

namespace kelvo::auth {

Result<std::string> randomURLSafe(size_t byteCount) {
    std::string bytes = TRY(platform::RandomBytes(byteCount));
    return base64::RawURLEncode(bytes);
}

std::string pkceChallenge(std::string_view codeVerifier) {
    return base64::RawURLEncode(platform::crypto::Sha256(codeVerifier));
}

Result<std::string> callbackURL(const ListenerAddress& listener) {
    if (listener.network != "tcp")
        return Fail(errors::Errorf("unexpected listener address {}", text::Quote(listener.text)));
    url::URL callback{.scheme = "http", .host = fmt::format("127.0.0.1:{}", listener.port),
                      .path = std::string(kCallbackPath)};
    return callback.String();
}

Result<std::string> buildBrowserURL(std::string_view membersBaseURL, std::string_view state,
                                    std::string_view callbackURL, std::string_view codeChallenge) {
    url::URL address = TRY(url::Parse(config::AuthCheckURL(membersBaseURL)));
    url::Values query = address.Query();
    query.Set("state", std::string(state));
    query.Set("callback", std::string(callbackURL));
    query.Set("code_challenge", std::string(codeChallenge));
    query.Set("code_challenge_method", "S256");
    address.rawQuery = query.Encode();
    return address.String();
}

Result<Transaction> NewTransaction(const ListenerAddress& listener, std::chrono::system_clock::time_point now,
                                   std::string_view membersBaseURL) {
    Transaction transaction;
    transaction.State = TRY(randomURLSafe(kStateBytes));
    transaction.CodeVerifier = TRY(randomURLSafe(kCodeVerifierBytes));
    transaction.CallbackURL = TRY(callbackURL(listener));
    transaction.CodeChallenge = pkceChallenge(transaction.CodeVerifier);
    transaction.BrowserURL = TRY(buildBrowserURL(membersBaseURL, transaction.State, transaction.CallbackURL,
                                                 transaction.CodeChallenge));
    transaction.ExpiresAt = now + kTransactionLifetime;
    return transaction;
}

}  // namespace kelvo::auth
