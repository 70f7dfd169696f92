#include <gtest/gtest.h>

#include "core/print_verbs.h"
#include "core/windows_cmdline.h"

namespace kelvo::cmdline {
namespace {

TEST(QuoteWindowsArg, FollowsTheCommonParserRules) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"C:\\Temp\\file.bin", "C:\\Temp\\file.bin"},
        {"C:\\My Files\\", "\"C:\\My Files\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\t", "\"\t\""},
        {"", "\"\""},
        {"line\nbreak", "line\nbreak"},
        {"--handoff", "--handoff"},
        {"C:\\Users\\Ana Lee\\AppData\\Local\\Temp\\kelvo-handoff.bin",
         "\"C:\\Users\\Ana Lee\\AppData\\Local\\Temp\\kelvo-handoff.bin\""},
        {"a\\\\b c", "\"a\\\\b c\""},  // backslashes not before a quote stay as they are
        {"\\\\", "\\\\"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(QuoteWindowsArg(in), want) << text::Quote(in);
}

TEST(JoinWindowsArgs, QuotesEachAndSeparatesWithSpaces) {
    EXPECT_EQ(JoinWindowsArgs({"--handoff", "C:\\Temp\\My Dir\\"}), "--handoff \"C:\\Temp\\My Dir\\\\\"");
    EXPECT_EQ(JoinWindowsArgs({}), "");
    EXPECT_EQ(JoinWindowsArgs({"", "x"}), "\"\" x");
}

TEST(SplitWindowsCommandLine, ReadsLinesAsTheCRuntime) {
    using V = std::vector<std::string>;
    struct Case {
        std::string_view in;
        V want;
    } cases[] = {
        {"a b\t\"c d\"", V{"a", "b", "c d"}},
        {"  lead   trail  ", V{"lead", "trail"}},
        {"\"a\\\"b\"", V{"a\"b"}},
        {"a\\\\\"b c\"", V{"a\\b c"}},
        {"\"\"", V{""}},
        {"a\\\\b", V{"a\\\\b"}},
        {"\"a\"\"b\"", V{"a\"b"}},
        {"x\"y z\"w", V{"xy zw"}},
        {"\"unterminated arg", V{"unterminated arg"}},
        {"", V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.in), c.want) << text::Quote(c.in);
}

TEST(SplitWindowsCommandLine, RoundTripsEveryQuotedArgument) {
    std::vector<std::string> arguments = {
        "plain", "", "with space", "tab\there", "quote\"inside", "\"", "\\", "trailing\\", "trailing space\\",
        "\\\\server\\share\\", "many\\\\\\\"mixed\\\" \\", "C:\\My Files\\", "new\nline", "  ", "\u00e9t\u00e9 \u20ac",
        "--svn-password=p@ss w\"rd\\",
    };
    EXPECT_EQ(SplitWindowsCommandLine(JoinWindowsArgs(arguments)), arguments);
    for (const std::string& argument : arguments)
        EXPECT_EQ(SplitWindowsCommandLine(QuoteWindowsArg(argument)), std::vector<std::string>{argument})
            << text::Quote(argument);
}

}  // namespace
}  // namespace kelvo::cmdline
