// The elevated copy's clean-up removes a profile folder in the member's APPDATA: a symbolic link inside
// it is removed itself, and a link in place of a folder above it stops the removal; in both cases what
// the link names stays untouched.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "closingprocedures/webview_cleanup.h"
#include "platform/fs.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::closingprocedures {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

class ProfileLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fs::MkdirAll(precious + "\\Orvale-Kelvo-Vedivov.exe\\EBWebView"));
        ASSERT_FALSE(fs::WriteFile(precious + "\\system.ini", "keep"));
        ASSERT_FALSE(fs::WriteFile(precious + "\\Orvale-Kelvo-Vedivov.exe\\EBWebView\\config", "keep"));
    }
    void ExpectPreciousUntouched() {
        EXPECT_EQ(fs::ReadFile(precious + "\\system.ini").value_or(""), "keep");
        EXPECT_EQ(fs::ReadFile(precious + "\\Orvale-Kelvo-Vedivov.exe\\EBWebView\\config").value_or(""), "keep");
    }
    void Link(const std::string& at, const std::string& target) {
        stdfs::create_directories(host.HostPath(at).parent_path());
        stdfs::create_directory_symlink(host.HostPath(target), host.HostPath(at));
    }

    test::TestHost host{{.elevated = true}};
    const std::string appData = host.ScratchDir() + "\\AppData\\Roaming";
    const std::string precious = host.ScratchDir() + "\\Windows";
};

TEST_F(ProfileLinksTest, ALinkInsideTheProfileIsRemovedNotFollowed) {
    const std::string profile = appData + "\\Orvale-Kelvo-Vedivov.exe";
    ASSERT_FALSE(fs::MkdirAll(profile + "\\EBWebView"));
    Link(profile + "\\EBWebView\\Default", precious);
    ASSERT_FALSE(removeFolderAsAdministrator(profile, 2, std::chrono::milliseconds(1)));
    EXPECT_FALSE(fs::Exists(profile));
    ExpectPreciousUntouched();
}

TEST_F(ProfileLinksTest, ALinkAboveTheProfileStopsTheRemoval) {
    Link(appData, precious);  // APPDATA itself now leads elsewhere
    Error err = removeFolderAsAdministrator(appData + "\\Orvale-Kelvo-Vedivov.exe", 2, std::chrono::milliseconds(1));
    ASSERT_TRUE(err);
    EXPECT_TRUE(platform::HasWindowsError(err, platform::kErrorStoppedOnSymlink)) << err.Message();
    ExpectPreciousUntouched();
}

TEST_F(ProfileLinksTest, AProfileThatIsItselfALinkLosesOnlyTheLink) {
    const std::string profile = appData + "\\Orvale-Kelvo-Vedivov.exe";
    Link(profile, precious + "\\Orvale-Kelvo-Vedivov.exe");
    ASSERT_FALSE(removeFolderAsAdministrator(profile, 2, std::chrono::milliseconds(1)));
    std::error_code ec;
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(host.HostPath(profile), ec)));
    ExpectPreciousUntouched();
}

}  // namespace
}  // namespace kelvo::closingprocedures
