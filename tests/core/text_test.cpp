#include <gtest/gtest.h>

#include "core/html.h"
#include "core/print_verbs.h"
#include "core/text.h"
#include "core/utf8.h"

namespace kelvo::text {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"  ana  ", "ana"},
        {"\t\r\n\v\fx y\n", "x y"},
        {"\u00a0\u0085svc\u3000", "svc"},
        {"\u2000\u200a\u2028\u2029\u202f\u205f\u1680k", "k"},
        {"\ufeffbom\ufeff", "\ufeffbom\ufeff"},  // U+FEFF is not white space
        {"\u200bzero", "\u200bzero"},            // nor is ZERO WIDTH SPACE
        {"", ""},
        {" \t ", ""},
        {" \xff ", "\xff"},                      // invalid bytes are kept, spaces around them go
        {" a\xc3", "a\xc3"},                     // a truncated sequence at the end is not space
        {"p\u00e9 ", "p\u00e9"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << Quote(in);
}

TEST(TrimRightChar, RemovesEveryTrailingCopy) {
    EXPECT_EQ(TrimRightChar("https://members.kelvo.test///", '/'), "https://members.kelvo.test");
    EXPECT_EQ(TrimRightChar("///", '/'), "");
    EXPECT_EQ(TrimRightChar("a/b", '/'), "a/b");
}

TEST(Fields, SplitsAtRunsOfWhiteSpace) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Fields("ABCDEF  tailscale-setup.msi\n"), (V{"ABCDEF", "tailscale-setup.msi"}));
    EXPECT_EQ(Fields(" \u00a0 "), V{});
    EXPECT_EQ(Fields("a\u3000b\tc"), (V{"a", "b", "c"}));
}

TEST(Split, KeepsEmptyPartsLikeGo) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a\n\nb", "\n"), (V{"a", "", "b"}));
    EXPECT_EQ(Split("", "\n"), V{""});
    EXPECT_EQ(Split("a\n", "\n"), (V{"a", ""}));
    EXPECT_EQ(Split("h\u00e9", ""), (V{"h", "\u00e9"}));
    EXPECT_EQ(Join(V{"a", "b", ""}, "; "), "a; b; ");
}

TEST(TruncateBytes, NeverSplitsASequence) {
    struct Case {
        std::string_view in;
        std::size_t max;
        std::string_view want;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"ab\u00e9", 3, "ab"},          // é is two bytes: cut before it
        {"ab\u00e9", 4, "ab\u00e9"},
        {"\u20ac\u20ac", 5, "\u20ac"},  // three-byte euro signs
        {"\U0001F600x", 3, ""},
        {"a\xff\xfe", 2, "a\xff"},      // invalid bytes count one each
        {"short", 100, "short"},
        {"x", 0, ""},
    };
    for (auto [in, max, want] : cases) EXPECT_EQ(TruncateBytes(in, max), want) << Quote(in) << " " << max;
}

TEST(TruncateRunes, CountsCodePointsNotBytes) {
    EXPECT_EQ(TruncateRunes("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(TruncateRunes("ab", 5), "ab");
    EXPECT_EQ(TruncateRunes("\xff\xfe\xfd", 2), "\xff\xfe");
    std::string long5000(5000, 'e');
    EXPECT_EQ(TruncateRunes(long5000, 1800).size(), 1800u);
    EXPECT_EQ(RuneCount("a\u00e9\U0001F600\xff"), 4u);
}

TEST(EqualFold, FoldsCaseAsGoDoes) {
    struct Case {
        std::string_view a, b;
        bool want;
    } cases[] = {
        {"Kelvorn", "KELVORN", true},
        {"svn_USERNAME", "svn_username", true},
        {"\u00c4rger", "\u00e4RGER", true},           // Latin-1
        {"\u0150", "\u0151", true},                   // Latin Extended-A Ő ő
        {"\u212a", "k", true},                        // KELVIN SIGN folds with k
        {"\u017f", "S", true},                        // LONG S folds with s
        {"\u03a3", "\u03c2", true},                   // Σ and final ς
        {"\u0416", "\u0436", true},                   // Cyrillic Ж ж
        {"stra\u00dfe", "STRASSE", false},            // no full folding
        {"\u0131", "I", false},                       // dotless i stays apart, as in Go
        {"a", "ab", false},
        {"\xff", "\xff", true},
        {"\xff", "\xfe", false},                      // invalid bytes compare as bytes
        {"", "", true},
    };
    for (auto [a, b, want] : cases) EXPECT_EQ(EqualFold(a, b), want) << Quote(a) << " vs " << Quote(b);
}

TEST(EqualFold, PrefixSuffixAndContains) {
    EXPECT_TRUE(HasPrefixFold("C:\\Kelvorn\\x", "c:\\KELVORN"));
    EXPECT_FALSE(HasPrefixFold("C:\\K", "c:\\kelvorn"));
    EXPECT_TRUE(HasSuffixFold("setup.EXE", ".exe"));
    EXPECT_FALSE(HasSuffixFold("exe", ".exe"));
    EXPECT_TRUE(ContainsFold("https://MEMBERS.Example.COM/x", "example.com"));
    EXPECT_FALSE(ContainsFold("https://members.kelvo.test", "example.com"));
    EXPECT_TRUE(ContainsFold("anything", ""));
}

TEST(CaseMapping, MapsLettersAndKeepsInvalidBytes) {
    EXPECT_EQ(ToLower("HTTPS://Host.EXAMPLE.com"), "https://host.example.com");
    EXPECT_EQ(ToLower("\u00c9COLE \u0130"), "\u00e9cole i");
    EXPECT_EQ(ToUpper("stra\u00dfe \u00e9"), "STRA\u00dfE \u00c9");
    EXPECT_EQ(ToLower("A\xff" "B"), "a\xff" "b");
    EXPECT_EQ(ToLowerASCII("\u00c9A-Z"), "\u00c9a-z");
    EXPECT_EQ(ToUpperASCII("msi.\u00e9"), "MSI.\u00e9");
}

TEST(IsLetterOrDigit, KnowsTheUnicodeCategories) {
    for (char32_t rune : {U'a', U'Z', U'0', U'9', U'\u00e9', U'\u0416', U'\u4e2d', U'\u0663', U'\U00010400'})
        EXPECT_TRUE(IsLetterOrDigit(rune)) << static_cast<uint32_t>(rune);
    for (char32_t rune : {U'-', U'_', U' ', U'.', U'\u00bd', U'\u2603', U'\u0301', U'\uFFFD', U'\U0010FFFF'})
        EXPECT_FALSE(IsLetterOrDigit(rune)) << static_cast<uint32_t>(rune);
}

TEST(IsMark, KnowsCombiningCharacters) {
    for (char32_t rune : {U'\u0301', U'\u0308', U'\u0903', U'\u20DD', U'\U000E0100'})
        EXPECT_TRUE(IsMark(rune)) << static_cast<uint32_t>(rune);
    for (char32_t rune : {U'a', U'\u00b4', U'\u00e9', U'^', U'\u02c6'})
        EXPECT_FALSE(IsMark(rune)) << static_cast<uint32_t>(rune);
}

TEST(BaseLetter, FoldsWhatDecomposesIntoABaseAndMarks) {
    struct Case {
        char32_t rune, want;
    } cases[] = {
        {U'\u00fc', U'u'},          // u with diaeresis
        {U'\u00dc', U'U'},          // its capital
        {U'\u01d8', U'u'},          // u with diaeresis and acute: two marks
        {U'\u1ec7', U'e'},          // e with circumflex and dot below
        {U'\u00e7', U'c'},          // c with cedilla
        {U'\u0107', U'c'},          // Latin Extended-A
        {U'\u03ac', U'\u03b1'},     // Greek alpha with tonos
        {U'\u0439', U'\u0438'},     // Cyrillic short i
        {U'\u212b', U'A'},          // the Angstrom sign decomposes to A with ring
        {U'\u00df', U'\u00df'},     // sharp s has no decomposition
        {U'\u00f8', U'\u00f8'},     // o with stroke neither
        {U'\u00bd', U'\u00bd'},     // only a compatibility decomposition
        {U'\uac00', U'\uac00'},     // a Hangul syllable decomposes into letters, not marks
        {U'\u2126', U'\u2126'},     // the Ohm sign is a singleton: no mark follows
        {U'a', U'a'},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(BaseLetter(c.rune)), static_cast<uint32_t>(c.want))
        << static_cast<uint32_t>(c.rune);
}

TEST(UTF8, DecodesWithGoRules) {
    struct Case {
        std::string_view in;
        char32_t rune;
        std::size_t width;
    } cases[] = {
        {"a", U'a', 1},
        {"\u00e9", 0xE9, 2},
        {"\U0010FFFF", 0x10FFFF, 4},
        {"\xc0\x80", kRuneError, 1},          // overlong
        {"\xed\xa0\x80", kRuneError, 1},      // surrogate
        {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
        {"\xe2\x82", kRuneError, 1},          // truncated
        {"\xef\xbf\xbd", kRuneError, 3},      // a real U+FFFD
        {"", kRuneError, 0},
    };
    for (auto [in, rune, width] : cases) {
        DecodedRune decoded = DecodeRune(in);
        EXPECT_EQ(decoded.rune, rune) << Quote(in);
        EXPECT_EQ(decoded.width, width) << Quote(in);
    }
    EXPECT_TRUE(ValidUTF8("h\u00e9llo \U0001F600"));
    EXPECT_FALSE(ValidUTF8("bad \xff"));
    EXPECT_EQ(ToValidUTF8("a\xff" "b"), "a\ufffd" "b");
}

TEST(HTMLEscape, EscapesTheFiveCharacters) {
    EXPECT_EQ(HTMLEscape("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    EXPECT_EQ(HTMLEscape("plain \u00e9"), "plain \u00e9");
}

}  // namespace
}  // namespace kelvo::text
