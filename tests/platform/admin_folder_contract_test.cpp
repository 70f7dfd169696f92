// Administrators-only folders on both targets: where they are made, that the elevated copy works in
// them freely, and that they go away with their contents.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/windows_path.h"
#include "platform/admin_folder.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

TEST(AdminFolderContract, AnElevatedProcessGetsANewFolderInTheWindowsTemporaryFolder) {
    test::TestHost host({.elevated = true});
    const std::string windowsTemp = winpath::Join({env::Getenv("SystemRoot").value_or("C:\\Windows"), "Temp"});
    std::set<std::string> made;
    for (int i = 0; i < 3; ++i) {
        Result<std::string> folder = adminfolder::Create("kelvo-connect-test-");
        ASSERT_TRUE(folder) << folder.error().Message();
        EXPECT_TRUE(winpath::EqualFoldPath(winpath::Dir(*folder), windowsTemp)) << *folder;
        EXPECT_TRUE(std::regex_match(winpath::Base(*folder), std::regex("kelvo-connect-test-[0-9]+"))) << *folder;
        Result<fs::FileInfo> info = fs::Stat(*folder);
        ASSERT_TRUE(info && info->isDir) << *folder;
        made.insert(*folder);
    }
    EXPECT_EQ(made.size(), 3u) << "each folder is new";

    const std::string folder = *made.begin();
    const std::string file = winpath::Join({folder, "package.msi"});
    ASSERT_FALSE(fs::CreateExclusive(file, "first"));
    ASSERT_FALSE(fs::WriteFile(file, "second"));
    ASSERT_FALSE(fs::MkdirAll(winpath::Join({folder, "nested"})));
    EXPECT_EQ(fs::ReadFile(file).value_or(""), "second");
    for (const std::string& each : made) {
        ASSERT_FALSE(fs::RemoveAll(each));
        EXPECT_FALSE(fs::Exists(each));
    }
}

}  // namespace
}  // namespace kelvo::platform
