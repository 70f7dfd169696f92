#include <gtest/gtest.h>

#include "auth/transaction.h"
#include "config/config.h"
#include "core/base64.h"
#include "core/url.h"

namespace kelvo::auth {
namespace {

bool isBase64URL(std::string_view text) {
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

TEST(Transaction, RandomValuesAreUnpaddedBase64URLOfTheirByteCount) {
    struct Case { size_t bytes, chars; } cases[] = {{32, 43}, {48, 64}, {1, 2}, {0, 0}};
    for (auto [bytes, chars] : cases) {
        auto value = randomURLSafe(bytes);
        ASSERT_TRUE(value) << value.error().Message();
        EXPECT_EQ(value->size(), chars) << bytes;
        EXPECT_TRUE(isBase64URL(*value)) << *value;
        EXPECT_EQ(base64::RawURLDecode(*value).value().size(), bytes);
    }
    EXPECT_NE(randomURLSafe(32).value(), randomURLSafe(32).value());
}

TEST(Transaction, ChallengeIsS256OfTheVerifier) {
    // The example pair of RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(pkceChallenge("").size(), 43u);
}

TEST(Transaction, CallbackURLNamesTheLoopbackPort) {
    EXPECT_EQ(callbackURL({.network = "tcp", .text = "127.0.0.1:50123", .port = 50123}).value(),
              "http://127.0.0.1:50123/kelvo_connect/");
    auto socketFile = callbackURL({.network = "unix", .text = "/tmp/sock"});
    ASSERT_FALSE(socketFile);
    EXPECT_EQ(socketFile.error().Message(), "unexpected listener address \"/tmp/sock\"");
}

TEST(Transaction, BrowserURLCarriesThePKCEQuerySorted) {
    const std::string callback = "http://127.0.0.1:50123/kelvo_connect/";
    const std::string tail = "callback=http%3A%2F%2F127.0.0.1%3A50123%2Fkelvo_connect%2F&code_challenge=CH"
                             "&code_challenge_method=S256";
    struct Case { std::string base, want; } cases[] = {
        {"https://members.example", "https://members.example/auth/check?" + tail + "&state=ST"},
        {"https://members.example///", "https://members.example/auth/check?" + tail + "&state=ST"},
        {"  https://members.example/team/ ", "https://members.example/team/auth/check?" + tail + "&state=ST"},
        {"", std::string(config::AuthCheckURL()) + "?" + tail + "&state=ST"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildBrowserURL(c.base, "ST", callback, "CH").value(), c.want) << c.base;
}

TEST(Transaction, BrowserURLKeepsOtherParametersOfTheBaseAndReplacesOurs) {
    // The page path is appended to the base as text, so a base with a query keeps it as the query.
    auto address = buildBrowserURL("https://m.example/x?lang=de&state=old", "new state", "cb", "CH");
    ASSERT_TRUE(address) << address.error().Message();
    auto parsed = url::Parse(*address).value();
    url::Values query = parsed.Query();
    EXPECT_EQ(query.GetAll("state"), std::vector<std::string>{"new state"});
    EXPECT_EQ(query.Get("callback"), "cb");
    EXPECT_EQ(query.Get("code_challenge_method"), "S256");
    EXPECT_EQ(query.Get("lang"), "de");
    EXPECT_NE(address->find("state=new+state"), std::string::npos) << *address;
}

TEST(Transaction, UnparsableBaseIsTheParsersError) {
    auto address = buildBrowserURL("http://a b", "S", "cb", "CH");
    ASSERT_FALSE(address);
    EXPECT_NE(address.error().Message().find("parse "), std::string::npos) << address.error().Message();
}

TEST(Transaction, NewTransactionTiesTheValuesTogether) {
    auto now = std::chrono::system_clock::now();
    auto transaction = NewTransaction({.network = "tcp", .text = "127.0.0.1:4242", .port = 4242}, now,
                                      "https://members.example");
    ASSERT_TRUE(transaction) << transaction.error().Message();
    EXPECT_EQ(transaction->State.size(), 43u);
    EXPECT_EQ(transaction->CodeVerifier.size(), 64u);
    EXPECT_EQ(transaction->CodeChallenge, pkceChallenge(transaction->CodeVerifier));
    EXPECT_EQ(transaction->CallbackURL, "http://127.0.0.1:4242/kelvo_connect/");
    EXPECT_EQ(transaction->ExpiresAt, now + std::chrono::minutes(10));
    url::URL browser = url::Parse(transaction->BrowserURL).value();
    EXPECT_EQ(browser.host, "members.example");
    EXPECT_EQ(browser.path, "/auth/check");
    EXPECT_EQ(browser.Query().Get("state"), transaction->State);
    EXPECT_EQ(browser.Query().Get("code_challenge"), transaction->CodeChallenge);
    EXPECT_EQ(browser.Query().Get("callback"), transaction->CallbackURL);
    EXPECT_FALSE(browser.Query().Has("code_verifier"));  // the verifier never leaves the client here

    auto failed = NewTransaction({.network = "udp", .text = "127.0.0.1:1"}, now, "https://members.example");
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace kelvo::auth
