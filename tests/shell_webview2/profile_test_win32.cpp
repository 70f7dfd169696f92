// An ordinary window keeps its web view profile in the application's profile folder; an elevated one in
// its administrators-only folder, never in a folder of the member's, whatever it was asked to use.
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/machine_environment.h"
#include "platform/process.h"
#include "shell/webview2/profile.h"

namespace kelvo::shell::webview2 {
namespace {

TEST(ProfileFolder, OrdinaryWindowsUseTheApplicationsFolderElevatedOnesTheirAdministratorsOnlyFolder) {
    const std::string memberFolder = "C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe";
    struct Case {
        std::string folder;
        std::string want;
    } ordinary[] = {{memberFolder, memberFolder}, {"", ""}};
    for (const Case& c : ordinary) {
        Result<std::string> got = ProfileFolderFor(c.folder, false);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.want);
    }

    // Making the administrators-only folder needs the administrator (every program under Wine is one).
    if (!platform::process::IsElevated().value_or(false)) GTEST_SKIP() << "needs an elevated process";
    Result<std::string> elevatedFolder = platform::machine::ElevatedFolder();
    ASSERT_TRUE(elevatedFolder) << elevatedFolder.error().Message();
    for (const std::string& asked : {memberFolder, std::string()}) {
        Result<std::string> got = ProfileFolderFor(asked, true);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, *elevatedFolder + "\\WebView") << asked;
        EXPECT_FALSE(text::HasPrefixFold(*got, "C:\\Users\\")) << *got;
    }
}

}  // namespace
}  // namespace kelvo::shell::webview2
