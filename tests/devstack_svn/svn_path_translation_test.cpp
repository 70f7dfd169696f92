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

}  // namespace
}  // namespace kelvo::fakes::svn
