// The elevated copy's web view profile is a folder of its own inside the application's profile folder,
// so the two copies never share one and the clean-up of the profile folder removes both.
#include <gtest/gtest.h>

#include "shell/webview2/profile.h"

namespace kelvo::shell::webview2 {
namespace {

TEST(ProfileFolder, IsTheApplicationsFolderOrItsElevatedSubfolder) {
    struct Case {
        const char* folder;
        bool elevated;
        const char* want;
    } cases[] = {
        {"C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe", false,
         "C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe"},
        {"C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe", true,
         "C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe\\Elevated"},
        {"C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe\\", true,
         "C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe\\Elevated"},
        {"", true, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ProfileFolderFor(c.folder, c.elevated), c.want) << c.folder << " " << c.elevated;
}

}  // namespace
}  // namespace kelvo::shell::webview2
