#include <gtest/gtest.h>

#include "core/windows_path.h"

namespace kelvo::winpath {
namespace {

TEST(WindowsPathClean, MatchesGoOnWindows) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"..", ".."},
        {"abc", "abc"},
        {"./abc", "abc"},
        {"/", "\\"},
        {"C:", "C:."},
        {"/:", "\\:."},  // found by fuzzing: Clean of this result gave it again with a backslash
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"C:\\..\\a", "C:\\a"},
        {"C:/a//b/../c/", "C:\\a\\c"},
        {"c:\\kelvorn\\current\\", "c:\\kelvorn\\current"},
        {"C:\\Kelvorn\\.\\x\\..\\", "C:\\Kelvorn"},
        {"C:\\\\Kelvorn//x", "C:\\Kelvorn\\x"},
        {"C:\\a\\b\\c\\..\\..\\..\\..\\d", "C:\\d"},
        {"C:x\\..\\..", "C:.."},
        {"a\\..\\..\\b", "..\\b"},
        {"\\a\\..\\..", "\\"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"//server/share/x/../y", "\\\\server\\share\\y"},
        {"\\\\server\\share\\..", "\\\\server\\share\\"},
        {"a/../c:", ".\\c:"},
        {"a/../c:/x", ".\\c:\\x"},
        {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
        {"\\\\?\\C:\\", "\\\\?\\C:\\"},
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(WindowsPathJoin, JoinsAndCleans) {
    EXPECT_EQ(Join({"C:", "x"}), "C:x");
    EXPECT_EQ(Join({"C:", "\\x"}), "C:\\x");
    EXPECT_EQ(Join({"C:\\", "Kelvorn"}), "C:\\Kelvorn");
    EXPECT_EQ(Join({"C:\\Users\\ana\\AppData\\Local", "OrvaleKelvoConnect", "settings.json"}),
              "C:\\Users\\ana\\AppData\\Local\\OrvaleKelvoConnect\\settings.json");
    EXPECT_EQ(Join({"C:/Program Files/", "/Tailscale", "tailscale.exe"}), "C:\\Program Files\\Tailscale\\tailscale.exe");
    EXPECT_EQ(Join({"", ""}), "");
    EXPECT_EQ(Join({"", "a"}), "a");
    EXPECT_EQ(Join({"a", ""}), "a");
    EXPECT_EQ(Join({"a", "..", "..", "b"}), "..\\b");
    EXPECT_EQ(Join({"\\\\", "host", "share"}), "\\\\host\\share");
    EXPECT_EQ(Join({"//host/share", "foo"}), "\\\\host\\share\\foo");
    EXPECT_EQ(Join({"\\", "a"}), "\\a");  // never turns into a UNC path
}

TEST(WindowsPathParts, DirBaseExtAsGo) {
    struct Case {
        std::string_view in, dir, base, ext;
    } cases[] = {
        {"C:\\a\\b", "C:\\a", "b", ""},
        {"C:\\", "C:\\", "\\", ""},
        {"C:", "C:.", "\\", ""},
        {"C:x", "C:.", "x", ""},
        {"a", ".", "a", ""},
        {"", ".", ".", ""},
        {"\\a", "\\", "a", ""},
        {"C:/a/b/", "C:\\a\\b", "b", ""},
        {"C:\\a\\b\\", "C:\\a\\b", "b", ""},
        {"\\\\srv\\share\\x", "\\\\srv\\share\\", "x", ""},
        {"\\\\srv\\share", "\\\\srv\\share", "\\", ""},
        {"C:/x/y.txt", "C:\\x", "y.txt", ".txt"},
        {"a\\b.tar.GZ", "a", "b.tar.GZ", ".GZ"},
        {"a.b\\c", "a.b", "c", ""},
        {"file.", ".", "file.", "."},
        {"C:\\x\\.hidden", "C:\\x", ".hidden", ".hidden"},
    };
    for (auto [in, dir, base, ext] : cases) {
        EXPECT_EQ(Dir(in), dir) << in;
        EXPECT_EQ(Base(in), base) << in;
        EXPECT_EQ(Ext(in), ext) << in;
    }
}

TEST(WindowsPathVolume, NamesAndAbsoluteness) {
    struct Case {
        std::string_view in, volume;
        bool absolute;
    } cases[] = {
        {"C:\\x", "C:", true},
        {"C:/x", "C:", true},
        {"c:x", "c:", false},
        {"C:", "C:", false},
        {"\\x", "", false},
        {"/x", "", false},
        {"x", "", false},
        {"", "", false},
        {"\\\\srv\\share\\x", "\\\\srv\\share", true},
        {"//srv/share/x", "\\\\srv\\share", true},
        {"\\\\srv\\share", "\\\\srv\\share", true},
        {"\\\\?\\C:\\x", "\\\\?\\C:", true},
        {"\\\\.\\UNC\\srv\\share\\x", "\\\\.\\UNC\\srv\\share", true},
    };
    for (auto [in, volume, absolute] : cases) {
        EXPECT_EQ(VolumeName(in), volume) << in;
        EXPECT_EQ(IsAbs(in), absolute) << in;
    }
}

TEST(WindowsPathCompare, IgnoresLetterCaseAndSpelling) {
    EXPECT_TRUE(EqualFoldPath("c:/Kelvorn/", "C:\\KELVORN"));
    EXPECT_TRUE(EqualFoldPath("C:\\Kelvorn\\current", "c:/kelvorn/current/"));
    EXPECT_TRUE(EqualFoldPath("C:\\\u00c4rger", "c:\\\u00e4rger"));
    EXPECT_FALSE(EqualFoldPath("C:\\a", "C:\\b"));
    struct Case {
        std::string_view path, folder;
        bool inside;
    } cases[] = {
        {"C:\\Kelvorn\\x", "c:\\kelvorn", true},
        {"C:\\Kelvorn", "C:\\Kelvorn\\", true},
        {"C:\\Kelvornx", "C:\\Kelvorn", false},
        {"C:\\x", "C:\\", true},
        {"D:\\x", "C:\\", false},
        {"C:\\Kelvorn\\..\\Windows", "C:\\Kelvorn", false},
        {"c:/kelvorn/a/b", "C:\\Kelvorn\\A", true},
    };
    for (auto [path, folder, inside] : cases) EXPECT_EQ(HasPrefixFold(path, folder), inside) << path << " in " << folder;
    EXPECT_EQ(FromSlash("C:/a/b"), "C:\\a\\b");
    EXPECT_EQ(ToSlash("C:\\a\\b"), "C:/a/b");
}

}  // namespace
}  // namespace kelvo::winpath
