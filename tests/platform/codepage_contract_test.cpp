// The ANSI code page conversions, run on the simulated host (glibc's iconv) and under Wine (Windows'
// own tables): both must turn the bytes svn.exe writes into the same UTF-8, and refuse alike what a
// code page cannot hold.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/winerror.h"

namespace kelvo::platform::codepage {
namespace {

struct Case {
    const char* name;
    uint32_t codePage;
    std::string bytes;  // in the code page
    std::string utf8;
};

const Case kCases[] = {
    {"Western European", 1252, "M\xE9" "canique/Ch\xE2ssis \x80", "M\xC3\xA9" "canique/Ch\xC3\xA2ssis \xE2\x82\xAC"},
    {"Central European", 1250, "\xA3\xF3" "d\x9F", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
    {"Japanese, a trail byte that is a backslash", 932, "\x95\x5C\\a", "\xE8\xA1\xA8\\a"},
    {"UTF-8", kUTF8, "M\xC3\xA9" "canique", "M\xC3\xA9" "canique"},
    {"ASCII only", 1252, "C:\\Kelvorn\\Common\\a.txt", "C:\\Kelvorn\\Common\\a.txt"},
    {"nothing", 1252, "", ""},
};

TEST(CodePage, TextTravelsToUTF8AndBack) {
    for (const Case& c : kCases) {
        Result<std::string> utf8 = ToUTF8(c.bytes, c.codePage);
        ASSERT_TRUE(utf8) << c.name << ": " << utf8.error().Message();
        EXPECT_EQ(*utf8, c.utf8) << c.name;
        Result<std::string> back = FromUTF8(c.utf8, c.codePage);
        ASSERT_TRUE(back) << c.name << ": " << back.error().Message();
        EXPECT_EQ(*back, c.bytes) << c.name;
    }
}

TEST(CodePage, ACharacterTheCodePageLacksIsRefused) {
    for (auto [text, codePage] : {std::pair<std::string, uint32_t>{"\xE6\x97\xA5", 1252}, {"\xC3\xA9", 1253},
                                  {"\xE2\x82\xAC", 932}}) {
        Result<std::string> got = FromUTF8(text, codePage);
        ASSERT_FALSE(got) << text;
        EXPECT_TRUE(HasWindowsError(got.error(), kErrorNoUnicodeTranslation)) << got.error().Message();
    }
}

TEST(CodePage, TheComputerHasOne) { EXPECT_NE(AnsiCodePage(), 0u); }

}  // namespace
}  // namespace kelvo::platform::codepage
