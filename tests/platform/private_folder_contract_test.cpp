// The data folder's making, on both targets: created with its parents, accepted again when it is this
// account's, refused when the name is taken by a file.
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

TEST(PrivateFolder, IsCreatedWithItsParentsAndAcceptedAgain) {
    test::TestHost host({.elevated = true});
    const std::string folder = host.ScratchDir() + "\\deep\\Kelvorn";
    ASSERT_FALSE(privatefolder::Ensure(folder));
    auto info = fs::Stat(folder);
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_TRUE(info->isDir);
    ASSERT_FALSE(fs::WriteFile(folder + "\\inside.txt", "team file"));
    // A second run finds its own folder and keeps what is in it.
    ASSERT_FALSE(privatefolder::Ensure(folder));
    EXPECT_EQ(fs::ReadFile(folder + "\\inside.txt").value_or(""), "team file");
}

TEST(PrivateFolder, AFileOfThatNameIsRefused) {
    test::TestHost host({.elevated = true});
    const std::string path = host.ScratchDir() + "\\Kelvorn";
    ASSERT_FALSE(fs::WriteFile(path, "not a folder"));
    Error err = privatefolder::Ensure(path);
    ASSERT_TRUE(err);
    EXPECT_TRUE(HasWindowsError(err, kErrorDirectory)) << err.Message();
    EXPECT_EQ(fs::ReadFile(path).value_or(""), "not a folder");
}

}  // namespace
}  // namespace kelvo::platform
