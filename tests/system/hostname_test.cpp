#include <gtest/gtest.h>

#include "system/hostname.h"

namespace kelvo::system {
namespace {

// What Tailscale's "up --hostname=" accepts (its DNS label rule): 1 to 63 bytes of ASCII letters, digits
// and hyphens, a letter or digit at both ends.
bool validLabel(std::string_view label) {
    auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (label.empty() || label.size() > 63 || !alphanumeric(label.front()) || !alphanumeric(label.back())) return false;
    for (char c : label)
        if (!alphanumeric(c) && c != '-') return false;
    return true;
}

TEST(SanitizeHostname, TurnsAnyComputerNameIntoAValidDNSLabel) {
    std::string letters70(70, 'a');
    std::string cutAtHyphen = std::string(62, 'b') + "-cc";              // cut to 63 leaves a trailing "-"
    std::string umlautAcrossCut = std::string(62, 'd') + "\u00fc\u00fc";  // folded, then cut
    struct Case {
        std::string in, want;
    } cases[] = {
        {"DESKTOP-7Q2ABC", "desktop-7q2abc"},
        {"Ana's Laptop (2)", "ana-s-laptop-2"},
        {"-__-", "kelvo-device"},
        {"", "kelvo-device"},
        {"   ", "kelvo-device"},
        {"  pc  ", "pc"},
        {"B\u00fcro-PC", "buro-pc"},                        // precomposed u with diaeresis
        {"Bu\u0308ro-PC", "buro-pc"},                       // the same written as u and a combining mark
        {"\u00c9COLE-\u00c7A-\u0141\u00f3d\u017a", "ecole-ca-odz"},  // the stroke of L does not decompose
        {"Stra\u00dfe 12", "strae-12"},                     // nor does sharp s: dropped, the word stays whole
        {"J\u00fcrgen\u2019s \u1ef2oga-PC", "jurgen-s-yoga-pc"},
        {"\u0391\u0398\u0397\u039d\u0391-01", "01"},         // Greek letters have no ASCII form
        {"\u5de5\u4f5c\u5ba4", "kelvo-device"},              // nor CJK ones
        {"\u5de5\u4f5c\u5ba4-PC", "pc"},
        {"pc\u0663\u0664", "pc"},                            // Arabic-Indic digits dropped
        {"a..b__c  d", "a-b-c-d"},
        {"\u00bd-half", "half"},                             // a vulgar fraction is a number but not a decimal digit
        {"x\xff" "y", "x-y"},                                // an invalid byte separates
        {"\u212bngstr\u00f6m", "angstrom"},                  // the Angstrom sign lowers and folds to a
        {letters70, std::string(63, 'a')},
        {std::string(63, 'e'), std::string(63, 'e')},
        {std::string(64, 'f'), std::string(63, 'f')},
        {cutAtHyphen, std::string(62, 'b')},
        {umlautAcrossCut, std::string(62, 'd') + "u"},
    };
    for (const auto& c : cases) {
        std::string got = SanitizeHostname(c.in);
        EXPECT_EQ(got, c.want) << c.in;
        EXPECT_TRUE(validLabel(got)) << c.in << " -> " << got;
    }
}

}  // namespace
}  // namespace kelvo::system
