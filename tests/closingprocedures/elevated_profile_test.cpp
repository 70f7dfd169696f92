// The clean-up of an ordinary instance leaves the profile of the elevated copy it started, which may
// still be running; the elevated copy's own clean-up takes the rest.
#include <gtest/gtest.h>

#include "closingprocedures/webview_cleanup.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::closingprocedures {
namespace {

namespace fs = platform::fs;

class ElevatedProfileTest : public test::HostTest {
protected:
    std::string profile() const { return host.ScratchDir() + "\\Orvale-Kelvo-Vedivov.exe"; }
    void write(const std::string& relative) {
        std::string path = profile() + "\\" + relative;
        ASSERT_FALSE(fs::MkdirAll(path.substr(0, path.rfind('\\'))));
        ASSERT_FALSE(fs::WriteFile(path, "x"));
    }
};

TEST_F(ElevatedProfileTest, OrdinaryCleanUpKeepsOnlyTheElevatedCopysProfile) {
    write("Default\\Cache\\data_0");
    write("Local State");
    write("Elevated\\Default\\Cache\\data_0");
    write("Elevated\\Local State");

    ASSERT_FALSE(removeFolderKeepingElevatedProfile(profile(), 2, std::chrono::milliseconds(1)));
    auto left = fs::ListDir(profile());
    ASSERT_TRUE(left) << left.error().Message();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().name, "Elevated");
    EXPECT_TRUE(fs::Exists(profile() + "\\Elevated\\Local State"));

    // The elevated copy's clean-up, later, removes the whole folder.
    ASSERT_FALSE(removeFolderWithRetry(profile(), 2, std::chrono::milliseconds(1)));
    EXPECT_FALSE(fs::Exists(profile()));
}

TEST_F(ElevatedProfileTest, OrdinaryCleanUpWithoutAnElevatedCopyRemovesTheFolder) {
    write("Default\\Preferences");
    ASSERT_FALSE(removeFolderKeepingElevatedProfile(profile(), 2, std::chrono::milliseconds(1)));
    EXPECT_FALSE(fs::Exists(profile()));
    EXPECT_FALSE(removeFolderKeepingElevatedProfile(profile(), 2, std::chrono::milliseconds(1)))
        << "a folder that is already gone is not an error";
}

}  // namespace
}  // namespace kelvo::closingprocedures
