// Administrators-only folders on Windows: the DACL the folder is created with.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/admin_folder.h"
#include "platform/fs.h"
#include "platform/win32/wide.h"
#include "support/running_under_wine_win32.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

using kelvo::test::RunningUnderWine;

struct Entry {
    std::wstring sid;
    ACCESS_MASK mask;
    BYTE flags;
    bool operator==(const Entry&) const = default;
};

// Wine keeps file security as Unix mode bits only (no protected flag, no entries of our own), so the
// descriptor is checked on Windows; the contract test covers the rest on both targets.
TEST(AdminFolderWin32, TheFolderCarriesItsOwnProtectedDaclForAdministratorsAndSystem) {
    if (RunningUnderWine()) GTEST_SKIP() << "Wine does not keep a folder's DACL";
    test::TestHost host;
    Result<std::string> folder = adminfolder::Create("kelvo-connect-test-");
    ASSERT_TRUE(folder) << folder.error().Message();

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win32::Widen(*folder);
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::vector<Entry> entries;
    int otherEntries = 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++otherEntries;
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&allowed->SidStart, &sid);
        entries.push_back({sid ? sid : L"?", allowed->Mask, header->AceFlags});
        LocalFree(sid);
    }
    LocalFree(descriptor);

    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "entries inherited from the parent would widen access";
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const std::vector<Entry> want{
        {L"S-1-5-32-544", FILE_ALL_ACCESS, inherit},                       // BUILTIN\Administrators
        {L"S-1-5-18", FILE_ALL_ACCESS, inherit},                           // SYSTEM
        {L"S-1-5-11", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, inherit},  // Authenticated Users
    };
    EXPECT_TRUE(entries == want);
    EXPECT_EQ(otherEntries, 0);
    EXPECT_FALSE(fs::RemoveAll(*folder));
}

}  // namespace
}  // namespace kelvo::platform
