// The data folder on the simulated host: who made it and its protection are the host's record; a
// folder another account made first, or a symbolic link in its place, is refused and left as it is.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

TEST(PrivateFolderSimhost, ANewFolderIsRecordedAsThisAccountsAndPrivate) {
    test::TestHost host({.elevated = true});
    ASSERT_FALSE(privatefolder::Ensure("C:\\Kelvorn"));
    auto record = simhost::ReadHostFile("folder-owners.json");
    ASSERT_TRUE(record) << record.error().Message();
    EXPECT_EQ((*record)["folders"]["drives/c/Kelvorn"], (nlohmann::json{{"owner", "ana"}, {"private", true}}));
}

TEST(PrivateFolderSimhost, AFolderAnotherAccountMadeFirstIsRefused) {
    test::TestHost host({.elevated = true});
    ASSERT_FALSE(fs::MkdirAll("C:\\Kelvorn"));
    ASSERT_FALSE(fs::WriteFile("C:\\Kelvorn\\planted.txt", "mallory's"));
    ASSERT_FALSE(simhost::UpdateHostFile("folder-owners.json", [](nlohmann::json& doc) {
        doc["folders"]["drives/c/Kelvorn"] = {{"owner", "mallory"}, {"private", false}};
        return Error();
    }));
    Error err = privatefolder::Ensure("C:\\Kelvorn");
    ASSERT_TRUE(err);
    EXPECT_TRUE(HasWindowsError(err, kErrorAccessDenied)) << err.Message();
    EXPECT_NE(err.Message().find("was created by another account (mallory)"), std::string::npos) << err.Message();
    EXPECT_EQ((*simhost::ReadHostFile("folder-owners.json"))["folders"]["drives/c/Kelvorn"]["owner"], "mallory");
}

TEST(PrivateFolderSimhost, ALinkInItsPlaceIsRefusedAndItsTargetUntouched) {
    test::TestHost host({.elevated = true});
    ASSERT_FALSE(fs::MkdirAll("C:\\Windows\\System32\\config"));
    std::filesystem::create_directory_symlink(host.HostPath("C:\\Windows\\System32\\config"), host.HostPath("C:\\Kelvorn"));
    Error err = privatefolder::Ensure("C:\\Kelvorn");
    ASSERT_TRUE(err);
    EXPECT_TRUE(HasWindowsError(err, kErrorStoppedOnSymlink)) << err.Message();
    auto record = simhost::ReadHostFile("folder-owners.json");
    EXPECT_FALSE(record && record->contains("folders")) << "nothing recorded for the link or its target";
}

}  // namespace
}  // namespace kelvo::platform
