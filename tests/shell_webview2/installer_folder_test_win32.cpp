// The WebView2 bootstrapper is downloaded, checked and run in a folder of its own: an elevated process
// uses a new administrators-only folder under the Windows folder (nothing of the member's %TEMP%, where
// the checked file could be swapped or DLLs planted beside it), an ordinary one its own temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/win32/wide.h"
#include "shell/webview2/fallback.h"
#include "support/test_host.h"

namespace kelvo::shell::webview2 {
namespace {

std::string WindowsTempFolder() {
    wchar_t buffer[MAX_PATH];
    UINT length = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH);
    return platform::win32::Narrow(std::wstring(buffer, length)) + "\\Temp\\";
}

bool StartsWithFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && _strnicmp(path.c_str(), folder.c_str(), folder.size()) == 0;
}

TEST(InstallerFolder, IsAdministratorsOnlyForAnElevatedProcess) {
    test::TestHost machine;
    std::string memberTemp = machine.ScratchDir() + "\\Temp";
    ASSERT_FALSE(platform::fs::MkdirAll(memberTemp));
    machine.SetEnv("TEMP", memberTemp);
    machine.SetEnv("TMP", memberTemp);

    Result<std::string> elevated = MakeInstallerFolder(true);
    ASSERT_TRUE(elevated) << elevated.error().Message();
    EXPECT_TRUE(StartsWithFolder(*elevated, WindowsTempFolder())) << *elevated;
    EXPECT_FALSE(StartsWithFolder(*elevated, memberTemp + "\\")) << *elevated;
    // Its protection is platform::adminfolder's (checked there on Windows: Wine keeps no DACL of a folder).
    EXPECT_FALSE(platform::fs::RemoveAll(*elevated));

    Result<std::string> member = MakeInstallerFolder(false);
    ASSERT_TRUE(member) << member.error().Message();
    EXPECT_TRUE(StartsWithFolder(*member, memberTemp + "\\")) << *member;
    EXPECT_FALSE(platform::fs::RemoveAll(*member));
}

}  // namespace
}  // namespace kelvo::shell::webview2
