// Owner-only files on Windows: a protected DACL whose only entry grants the current user full access.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/win32/wide.h"
#include "support/running_under_wine_win32.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

using OwnerOnlyWin32 = test::HostTest;

struct Dacl {
    bool read = false;
    bool isProtected = false;
    std::vector<std::pair<std::wstring, ACCESS_MASK>> allowed;  // SID string, mask
    int otherAces = 0;
};

Dacl ReadDacl(const std::string& path) {
    Dacl out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win32::Widen(path);
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return out;
    out.read = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    out.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++out.otherAces;
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&allowed->SidStart, &sid);
        out.allowed.emplace_back(sid ? sid : L"?", allowed->Mask);
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return out;
}

std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::wstring out;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid);
        out = sid ? sid : L"";
        LocalFree(sid);
    }
    CloseHandle(token);
    return out;
}

using kelvo::test::RunningUnderWine;

bool GrantsBroadGroup(const Dacl& dacl) {
    for (const auto& [sid, mask] : dacl.allowed)
        if (sid == L"S-1-1-0" || sid == L"S-1-5-11" || sid == L"S-1-5-32-545") return true;  // Everyone, Authenticated Users, Users
    return false;
}

// Wine keeps file security as Unix mode bits only: it reports SYSTEM beside the owner, drops the
// protected flag and cannot narrow an existing file. Under Wine this test checks what Wine can hold
// (a new owner-only file grants the user and no group of users); the exact single-entry protected
// DACL is asserted on Windows, and the narrowing of an existing file on the simulated host
// (fs_owner_only_simhost.cpp).
TEST_F(OwnerOnlyWin32, OnlyTheCurrentUserIsGrantedAccess) {
    std::string dir = host.ScratchDir();
    ASSERT_FALSE(fs::WriteFile(dir + "\\write.bin", "s", fs::Access::OwnerOnly));
    ASSERT_FALSE(fs::CreateExclusive(dir + "\\exclusive.bin", "s", fs::Access::OwnerOnly));
    ASSERT_FALSE(fs::WriteFile(dir + "\\existing.bin", "public"));
    ASSERT_FALSE(fs::WriteFile(dir + "\\existing.bin", "secret", fs::Access::OwnerOnly));
    auto writer = fs::FileWriter::Create(dir + "\\stream.bin", fs::Access::OwnerOnly);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->Close());
    std::wstring me = CurrentUserSid();
    ASSERT_FALSE(me.empty());
    for (const char* name : {"write.bin", "exclusive.bin", "existing.bin", "stream.bin"}) {
        Dacl dacl = ReadDacl(dir + "\\" + name);
        ASSERT_TRUE(dacl.read) << name;
        if (RunningUnderWine()) {
            if (std::string_view(name) == "existing.bin") continue;
            EXPECT_FALSE(GrantsBroadGroup(dacl)) << name;
            bool userHasAll = false;
            for (const auto& [sid, mask] : dacl.allowed)
                userHasAll = userHasAll || (sid == me && (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
            EXPECT_TRUE(userHasAll) << name;
            continue;
        }
        EXPECT_TRUE(dacl.isProtected) << name << ": inherited entries would widen access";
        ASSERT_EQ(dacl.allowed.size(), 1u) << name;
        EXPECT_EQ(dacl.allowed[0].first, me) << name;
        EXPECT_EQ(dacl.allowed[0].second & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << name;
        EXPECT_EQ(dacl.otherAces, 0) << name;
    }
    EXPECT_EQ(fs::ReadFile(dir + "\\existing.bin").value_or("?"), "secret");
}

TEST_F(OwnerOnlyWin32, OrdinaryFilesKeepInheritedPermissions) {
    std::string path = host.ScratchDir() + "\\plain.txt";
    ASSERT_FALSE(fs::WriteFile(path, "x"));
    Dacl dacl = ReadDacl(path);
    ASSERT_TRUE(dacl.read);
    EXPECT_FALSE(dacl.isProtected);
}

}  // namespace
}  // namespace kelvo::platform
