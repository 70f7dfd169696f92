#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/print_verbs.h"

namespace kelvo::text {
namespace {

TEST(Quote, WritesGoPercentQ) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"hello", R"("hello")"},
        {"", R"("")"},
        {"C:\\Program Files\\Tailscale\\tailscale.exe", R"("C:\\Program Files\\Tailscale\\tailscale.exe")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"line\nnext\ttab\rend", R"("line\nnext\ttab\rend")"},
        {"\a\b\f\v", R"("\a\b\f\v")"},
        {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"bad \xff byte", R"("bad \xff byte")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},             // an encoded surrogate is three bad bytes
        {"soft\u00adhyphen", R"("soft\u00adhyphen")"},      // format character
        {"no\u00a0break", R"("no\u00a0break")"},            // only the ASCII space prints as is
        {"\u2028", R"("\u2028")"},
        {"\ufeff", R"("\ufeff")"},
        {"\u0378", R"("\u0378")"},                          // unassigned
        {"\ue000", R"("\ue000")"},                          // private use
        {"\U000e0001", R"("\U000e0001")"},
        {"caf\u00e9 \u20ac \U0001F600 \u4e2d", "\"caf\u00e9 \u20ac \U0001F600 \u4e2d\""},
        {"\ufffd", "\"\ufffd\""},                           // a real U+FFFD is printable
    };
    for (auto [in, want] : cases) EXPECT_EQ(Quote(in), want);
}

TEST(QuoteList, WritesABracketedSpaceSeparatedList) {
    EXPECT_EQ(QuoteList(std::vector<std::string>{"up", "--login-server=https://hs.kelvo.test", "a b"}),
              R"(["up" "--login-server=https://hs.kelvo.test" "a b"])");
    EXPECT_EQ(QuoteList(std::vector<std::string>{}), "[]");
    EXPECT_EQ(QuoteList(std::vector<std::string_view>{"x\"y"}), R"(["x\"y"])");
}

TEST(FormatVerbs, BoolAndHex) {
    EXPECT_EQ(FormatBool(true), "true");
    EXPECT_EQ(FormatBool(false), "false");
    EXPECT_EQ(FormatHex(0x80092004u), "0x80092004");
    EXPECT_EQ(FormatHex(static_cast<std::int32_t>(0x80092004u)), "-0x7ff6dffc");  // as Go prints a negative int32
    EXPECT_EQ(FormatHex(0), "0x0");
    EXPECT_EQ(FormatHex(std::uint8_t{255}), "0xff");
    EXPECT_EQ(FormatHex(std::numeric_limits<std::int64_t>::min()), "-0x8000000000000000");
    EXPECT_EQ(FormatHex(std::numeric_limits<std::uint64_t>::max()), "0xffffffffffffffff");
}

TEST(IsPrint, FollowsGoCategories) {
    EXPECT_TRUE(IsPrint(U' '));
    EXPECT_TRUE(IsPrint(U'~'));
    EXPECT_FALSE(IsPrint(0x7F));
    EXPECT_FALSE(IsPrint(0x85));
    EXPECT_TRUE(IsPrint(0xE9));
    EXPECT_FALSE(IsPrint(0x3000));  // ideographic space
    EXPECT_TRUE(IsPrint(0x1F600));
    EXPECT_FALSE(IsPrint(0x10FFFF));
}

}  // namespace
}  // namespace kelvo::text
