// The configuration folder every svn of the client runs with: new and empty, where the member's
// programs cannot change it in the elevated copy, and gone with everything svn wrote into it.
#include <gtest/gtest.h>

#include "core/text.h"
#include "core/windows_path.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "svn_test_support.h"
#include "tortoisesvn/svn_command.h"

namespace kelvo::tortoisesvn {
namespace {

TEST(SvnConfigFolder, IsNewEmptyAndGoesWithEverythingSvnWrote) {
    kelvo::test::TestHost host;
    struct Case {
        std::string name;
        bool elevated;
        std::string wantParent;  // "" when any parent will do (Wine is always elevated)
    } cases[] = {
        {"elevated: an administrators-only folder", true, "C:\\Windows\\Temp"},
        {"member: a folder of the member's own", false, platform::env::Getenv("TEMP").value_or("")},
    };
    for (const Case& c : cases) {
        if (!kelvo::test::TestHost::IsSimulated() && !c.elevated) continue;
        if (kelvo::test::TestHost::IsSimulated()) host.SetElevated(c.elevated);
        std::string path;
        std::string other;
        {
            Result<svnConfigFolder> folder = svnConfigFolder::Create();
            ASSERT_TRUE(folder) << c.name << ": " << folder.error().Message();
            Result<svnConfigFolder> second = svnConfigFolder::Create();
            ASSERT_TRUE(second) << c.name;
            path = folder->Path();
            other = second->Path();
            EXPECT_NE(path, other) << "each use has a folder of its own";
            EXPECT_TRUE(winpath::Base(path).starts_with(kSVNConfigFolderPrefix)) << path;
            if (kelvo::test::TestHost::IsSimulated()) {
                EXPECT_TRUE(text::EqualFold(winpath::Dir(path), c.wantParent)) << c.name << ": " << path;
            }
            Result<std::vector<platform::fs::DirEntry>> entries = platform::fs::ListDir(path);
            ASSERT_TRUE(entries) << entries.error().Message();
            EXPECT_TRUE(entries->empty()) << c.name;
            // What svn writes there: its default files and an auth cache.
            test::placeFile(path + "\\servers", "[global]\n");
            test::placeFile(path + "\\auth\\svn.simple\\0123", "cached");
        }
        EXPECT_FALSE(platform::fs::Stat(path)) << c.name << ": " << path;
        EXPECT_FALSE(platform::fs::Stat(other)) << c.name << ": " << other;
    }
}

}  // namespace
}  // namespace kelvo::tortoisesvn
