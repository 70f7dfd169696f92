#include <gtest/gtest.h>

#include "system/hostname.h"
#include "system/hostname_runes.h"

namespace kelvo::system {
namespace {

TEST(SanitizeHostname, TurnsAnyComputerNameIntoAHostName) {
    std::string letters70(70, 'a');
    std::string cutAtHyphen = std::string(62, 'b') + "-cc";        // cut to 63 leaves a trailing "-"
    std::string umlautAcrossCut = std::string(62, 'd') + "\u00fc";  // ü spans bytes 63 and 64
    struct Case {
        std::string in, want;
    } cases[] = {
        {"DESKTOP-7Q2ABC", "desktop-7q2abc"},
        {"Ana's Laptop (2)", "ana-s-laptop-2"},
        {"-__-", "kelvo-device"},
        {"", "kelvo-device"},
        {"   ", "kelvo-device"},
        {"  pc  ", "pc"},
        {"B\u00fcro-PC", "b\u00fcro-pc"},
        {"\u0391\u0398\u0397\u039d\u0391-01", "\u03b1\u03b8\u03b7\u03bd\u03b1-01"},  // Greek letters kept, lowered
        {"\u5de5\u4f5c\u5ba4", "\u5de5\u4f5c\u5ba4"},                              // CJK letters
        {"pc\u0663\u0664", "pc\u0663\u0664"},                                      // Arabic-Indic digits
        {"a..b__c  d", "a-b-c-d"},
        {"\u00bd-half", "half"},           // a vulgar fraction is a number but not a decimal digit
        {"x\xff" "y", "x-y"},              // an invalid byte separates
        {letters70, std::string(63, 'a')},
        {std::string(63, 'e'), std::string(63, 'e')},
        {std::string(64, 'f'), std::string(63, 'f')},
        {cutAtHyphen, std::string(62, 'b')},
        {umlautAcrossCut, std::string(62, 'd')},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeHostname(c.in), c.want) << c.in;
}

TEST(IsLetterOrDigit, KnowsTheUnicodeCategories) {
    for (char32_t rune : {U'a', U'Z', U'0', U'9', U'\u00e9', U'\u0416', U'\u4e2d', U'\u0663', U'\U00010400'})
        EXPECT_TRUE(IsLetterOrDigit(rune)) << static_cast<uint32_t>(rune);
    for (char32_t rune : {U'-', U'_', U' ', U'.', U'\u00bd', U'\u2603', U'\u0301', U'\uFFFD', U'\U0010FFFF'})
        EXPECT_FALSE(IsLetterOrDigit(rune)) << static_cast<uint32_t>(rune);
}

}  // namespace
}  // namespace kelvo::system
