// What the approval checks ask of every computer's drives, on Windows and on the simulated host alike.
#include <gtest/gtest.h>

#include "core/windows_path.h"
#include "platform/fs.h"
#include "platform/volume.h"
#include "support/test_host.h"

namespace kelvo::platform::volume {
namespace {

class VolumeContract : public test::HostTest {};

TEST_F(VolumeContract, TheScratchFolderLiesOnAFixedDriveWithRoom) {
    EXPECT_EQ(TypeOfDrive(host.ScratchDir()), DriveType::Fixed) << host.ScratchDir();
    auto free = FreeBytes(host.ScratchDir());
    ASSERT_TRUE(free) << free.error().Message();
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(FreeBytes(host.ScratchDir() + "\\missing")) << "the folder must exist";
    EXPECT_EQ(TypeOfDrive("relative\\folder"), DriveType::Unknown);
}

TEST_F(VolumeContract, SystemFoldersAreFullPathsThatExist) {
    std::vector<std::string> folders = SystemFolders();
    ASSERT_FALSE(folders.empty());
    for (const std::string& folder : folders) {
        EXPECT_TRUE(winpath::IsAbs(folder)) << folder;
        EXPECT_FALSE(folder.ends_with("\\")) << folder;
        auto info = fs::Stat(folder);
        EXPECT_TRUE(info && info->isDir) << folder;
    }
}

}  // namespace
}  // namespace kelvo::platform::volume
