// How the svn.exe stand-in rewrites paths between the Windows caller and the real svn.
#include <gtest/gtest.h>

#include "path_translation.h"

namespace kelvo::fakes::svn {
namespace {

// Stands for the simulated host: "C:\x\y" lives at /h/drives/c/x/y.
Result<std::string> fakeMap(std::string_view windowsPath) {
    if (windowsPath.starts_with("Q:")) return Fail(errors::New("drive Q: does not exist"));
    std::string out = "/h/drives/";
    out += static_cast<char>(windowsPath[0] | 0x20);
    for (char ch : windowsPath.substr(2)) out += ch == '\\' ? '/' : ch;
    return out;
}

TEST(SvnPathTranslation, MapsDrivePathsAndLeavesEverythingElse) {
    struct Case {
        std::vector<std::string> in, want;
    } cases[] = {
        {{"checkout", "http://127.0.0.1:9095/svn/kelvo_current", "C:\\Kelvorn", "--depth", "empty"},
         {"checkout", "http://127.0.0.1:9095/svn/kelvo_current", "/h/drives/c/Kelvorn", "--depth", "empty"}},
        {{"update", "c:/Kelvorn/Team Docs", "--set-depth", "infinity"},
         {"update", "/h/drives/c/Kelvorn/Team Docs", "--set-depth", "infinity"}},
        {{"--password", "C:\\not-a-path-but-a-password", "info"},
         {"--password", "/h/drives/c/not-a-path-but-a-password", "info"}},
        {{"--config-dir=D:\\cfg", "--username", "ana", "C:", "relative\\path", "C:relative"},
         {"--config-dir=/h/drives/d/cfg", "--username", "ana", "C:", "relative\\path", "C:relative"}},
        {{"--version", "--quiet"}, {"--version", "--quiet"}},
    };
    for (const Case& c : cases) {
        auto got = MapArguments(c.in, fakeMap);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.want) << c.in.at(0);
    }
}

TEST(SvnPathTranslation, AnUnmappablePathFails) {
    auto got = MapArguments({"info", "Q:\\x"}, fakeMap);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "drive Q: does not exist");
}

TEST(SvnPathTranslation, MapsTargetsLinesKeepingLineEnds) {
    auto got = MapTargets("C:\\Kelvorn\\Common\r\nC:\\Kelvorn\\M\xC3\xA9" "canique\nhttp://x/y\n", fakeMap);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, "/h/drives/c/Kelvorn/Common\n/h/drives/c/Kelvorn/M\xC3\xA9" "canique\nhttp://x/y\n");
}

TEST(SvnPathTranslation, WritesHostPathsInOutputAsWindowsPaths) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"A    /h/drives/c/Kelvorn/Team Docs/part-000.txt\nChecked out revision 1.\n",
         "A    C:\\Kelvorn\\Team Docs\\part-000.txt\nChecked out revision 1.\n"},
        {"Updating '/h/drives/c/Kelvorn':\n", "Updating 'C:\\Kelvorn':\n"},
        {"<entry path=\"/h/drives/c/Kelvorn\"><wcroot-abspath>/h/drives/c/Kelvorn</wcroot-abspath>",
         "<entry path=\"C:\\Kelvorn\"><wcroot-abspath>C:/Kelvorn</wcroot-abspath>"},
        {"Working Copy Root Path: /h/drives/d\r\n", "Working Copy Root Path: D:\\\r\n"},
        {"svn: E155004: Working copy '/h/drives/c/K' locked.\n", "svn: E155004: Working copy 'C:\\K' locked.\n"},
        // Not a drive: a longer name after the drives folder, another root, a URL.
        {"/h/drives/cc/x /h/drivesx/c/x http://h/drives/c\n", "/h/drives/cc/x /h/drivesx/c/x http://h/drives/c\n"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UnmapOutput(c.in, "/h/drives/"), c.want) << c.in;
}

// A Latin-1 stand-in for the code page: holds U+0000..U+00FF, nothing else.
Result<std::string> latin1(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out += utf8[i];
        } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size()) {
            out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            return Fail(errors::New("not in the code page"));
        }
    }
    return out;
}

TEST(SvnOutputEncoding, EachLineIsConvertedWholeOrEscapedAsSvnDoes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"A    C:\\Kelvorn\\M\xC3\xA9" "canique\n", "A    C:\\Kelvorn\\M\xE9" "canique\n"},
        // One character the code page lacks makes the whole line fuzzy, the other lines stay converted.
        {"A    \xC3\xA9\xE2\x82\xAC\nA    \xC3\xA9\n", "A    ?\\195?\\169?\\226?\\130?\\172\nA    \xE9\n"},
        {"no line end \xC3\xA2", "no line end \xE2"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeOutputLines(c.in, latin1), c.want) << c.in;
}

TEST(SvnOptions, OptionsEndAtTheDoubleDash) {
    EXPECT_TRUE(HasOption({"list", "--xml", "--", "x"}, "--xml"));
    EXPECT_TRUE(HasOption({"list", "--config-dir=C:\\c", "--", "x"}, "--config-dir"));
    EXPECT_FALSE(HasOption({"list", "--", "--xml"}, "--xml"));
    EXPECT_FALSE(HasOption({"list", "--xmlish"}, "--xml"));
}

}  // namespace
}  // namespace kelvo::fakes::svn
