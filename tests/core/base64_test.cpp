#include <gtest/gtest.h>

#include <array>

#include "core/base64.h"

namespace kelvo::base64 {
namespace {

TEST(Base64, EncodesRFC4648Vectors) {
    struct Case {
        std::string_view in, standard, rawURL;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (auto [in, standard, rawURL] : cases) {
        EXPECT_EQ(StdEncode(in), standard);
        EXPECT_EQ(RawURLEncode(in), rawURL);
        EXPECT_EQ(StdDecode(standard).value(), in);
        EXPECT_EQ(RawURLDecode(rawURL).value(), in);
    }
}

TEST(Base64, PKCEChallengeOfRFC7636) {
    // The SHA-256 digest of RFC 7636 appendix B's verifier, and its expected challenge.
    const std::array<std::uint8_t, 32> digest = {19,  211, 30,  150, 26,  26,  216, 236, 47,  22,  177,
                                                 12,  76,  152, 46,  8,   118, 168, 120, 173, 109, 241,
                                                 68,  86,  110, 225, 137, 74,  203, 112, 249, 195};
    EXPECT_EQ(RawURLEncode(digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::array<std::uint8_t, 48> zeros{};
    EXPECT_EQ(RawURLEncode(zeros).size(), 64u);
}

TEST(Base64, RejectsMalformedInput) {
    struct Case {
        std::string_view in;
        bool raw;
        std::string_view want;
    } cases[] = {
        {"Zm9v!", false, "illegal base64 data at input byte 4"},
        {"Zg=", false, "illegal base64 data at input byte 3"},
        {"Zg", false, "illegal base64 data at input byte 2"},
        {"Z===", false, "illegal base64 data at input byte 1"},
        {"Zm9vY", false, "illegal base64 data at input byte 4"},
        {"Zg==", true, "illegal base64 data at input byte 2"},
        {"Zm9v+", true, "illegal base64 data at input byte 4"},
        {"A", true, "illegal base64 data at input byte 0"},
        {"Zm 9v", false, "illegal base64 data at input byte 2"},
    };
    for (auto [in, raw, want] : cases) {
        Result<std::string> decoded = raw ? RawURLDecode(in) : StdDecode(in);
        ASSERT_FALSE(decoded.has_value()) << in;
        EXPECT_EQ(decoded.error().Message(), want) << in;
    }
}

}  // namespace
}  // namespace kelvo::base64
