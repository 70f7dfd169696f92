// The data folder on Windows: the owner and the protected DACL it is created with. Wine keeps file
// security as Unix mode bits only, so the descriptor itself is checked on Windows.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/private_folder.h"
#include "platform/win32/security_internal.h"
#include "platform/win32/wide.h"
#include "support/running_under_wine_win32.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

TEST(PrivateFolderWin32, OnlyThisAccountSystemAndAdministratorsGetIn) {
    if (test::RunningUnderWine()) GTEST_SKIP() << "Wine does not keep a folder's DACL or owner";
    test::TestHost host;
    const std::string folder = host.ScratchDir() + "\\Kelvorn";
    ASSERT_FALSE(privatefolder::Ensure(folder));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(win32::Widen(folder).c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    auto user = win32::CurrentUserSid();
    ASSERT_TRUE(user);
    const std::wstring me = SidText(user->data());
    EXPECT_EQ(SidText(owner), me);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    std::vector<std::wstring> grantees;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
        grantees.push_back(SidText(&allowed->SidStart));
    }
    LocalFree(descriptor);
    EXPECT_EQ(grantees, (std::vector<std::wstring>{me, L"S-1-5-18", L"S-1-5-32-544"}));
}

}  // namespace
}  // namespace kelvo::platform
