// Administrators-only folders on Windows: the owner and DACL the folder is created with, and the
// clean-up of old ones, judged on their handles.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/windows_path.h"
#include "platform/admin_folder.h"
#include "platform/admin_folder_internal.h"
#include "platform/fs.h"
#include "platform/tree_removal.h"
#include "platform/win32/security_internal.h"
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

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win32::Widen(*folder);
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) << "an owner who is not elevated could rewrite the DACL";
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

// Sets the last-write time of what path names (a link's target) hoursAgo back.
bool Age(const std::string& path, std::chrono::hours ago) {
    HANDLE opened = CreateFileW(win32::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= static_cast<ULONGLONG>(ago.count()) * 3600 * 10'000'000;
    FILETIME then{time.LowPart, time.HighPart};
    const bool set = SetFileTime(opened, nullptr, nullptr, &then);
    CloseHandle(opened);
    return set;
}

// A folder whose owner is this account, as one a member makes in the Windows temporary folder.
bool MakeFolderOwnedByThisAccount(const std::string& path) {
    auto user = win32::CurrentUserSid();
    if (!user) return false;
    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, user->data(), FALSE))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return CreateDirectoryW(win32::Widen(path).c_str(), &attributes);
}

// A name proves nothing in the Windows temporary folder: only a folder (no link) of the owner elevated
// runs give their folders, unchanged for longer than the logs are kept, goes. Wine gives every file this
// account as its owner, so there the client's own clean-up recognises nothing and the rest of the rules
// are shown with this account as the owner; a member's folder and a link need Windows.
TEST(AdminFolderWin32, TheCleanUpRemovesOnlyOldFoldersThatElevatedRunsMade) {
    using namespace std::chrono_literals;
    using adminfolder::detail::Owner;
    test::TestHost host;
    constexpr std::string_view kPrefix = "kelvo-cleanup-test-";
    const Owner createdOwner = RunningUnderWine() ? Owner::ThisAccount : Owner::Administrators;
    const std::string temp = adminfolder::detail::Parent().value();
    const std::string target = host.ScratchDir() + "\\member-data";
    ASSERT_FALSE(fs::MkdirAll(target));
    ASSERT_FALSE(fs::WriteFile(target + "\\thesis.docx", "the member's work"));
    const auto create = [](std::string_view prefix) { return adminfolder::Create(prefix).value_or(""); };

    struct Case {
        std::string_view what;
        std::function<std::string()> make;
        std::chrono::hours ago;
        bool removed;
        bool windowsOnly = false;
    } cases[] = {
        {"an elevated run's folder with its log, older than a week",
         [&] {
             const std::string folder = create(kPrefix);
             EXPECT_FALSE(fs::WriteFile(folder + "\\connect.log", "old run"));
             return folder;
         },
         24h * 8, true},
        {"an elevated run's folder of six days ago", [&] { return create(kPrefix); }, 24h * 6, false},
        {"a folder of that name owned by this account",
         [&] {
             const std::string folder = temp + "\\" + std::string(kPrefix) + "4242";
             EXPECT_TRUE(MakeFolderOwnedByThisAccount(folder)) << GetLastError();
             return folder;
         },
         24h * 30, false, true},
        {"a link of that name to a member's folder",
         [&] {
             const std::string link = temp + "\\" + std::string(kPrefix) + "4343";
             EXPECT_TRUE(CreateSymbolicLinkW(win32::Widen(link).c_str(), win32::Widen(target).c_str(),
                                             SYMBOLIC_LINK_FLAG_DIRECTORY))
                 << GetLastError();
             return link;
         },
         24h * 30, false, true},
        {"a file of that name",
         [&] {
             const std::string file = temp + "\\" + std::string(kPrefix) + "4545";
             EXPECT_FALSE(fs::CreateExclusive(file, "x"));
             return file;
         },
         24h * 30, false},
        {"an old folder of a longer name", [&] { return create(std::string(kPrefix) + "x-"); }, 24h * 30, false},
        {"an old folder of another name", [&] { return create("kelvo-cleanup-other-"); }, 24h * 30, false},
    };
    std::vector<std::string> made(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].windowsOnly && RunningUnderWine()) continue;
        made[i] = cases[i].make();
        ASSERT_FALSE(made[i].empty()) << cases[i].what;
        EXPECT_TRUE(Age(made[i], cases[i].ago)) << cases[i].what;
    }

    if (RunningUnderWine()) {
        adminfolder::OldFolders none = adminfolder::RemoveOld(kPrefix);
        EXPECT_TRUE(none.removed.empty()) << "Wine's owner is this account, not the administrators";
    }
    adminfolder::OldFolders old = adminfolder::detail::RemoveOldOwnedBy(kPrefix, adminfolder::kKeptFor, createdOwner);
    for (const Error& err : old.failures) ADD_FAILURE() << err.Message();
    // The folder is shared with earlier runs of the test, so only this run's entries are compared.
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (made[i].empty()) continue;
        const bool there = GetFileAttributesW(win32::Widen(made[i]).c_str()) != INVALID_FILE_ATTRIBUTES;
        const bool reported = std::find(old.removed.begin(), old.removed.end(), made[i]) != old.removed.end();
        EXPECT_EQ(there, !cases[i].removed) << cases[i].what << ": " << made[i];
        EXPECT_EQ(reported, cases[i].removed) << cases[i].what << ": " << made[i];
    }
    EXPECT_EQ(fs::ReadFile(target + "\\thesis.docx").value_or(""), "the member's work");

    for (const std::string& path : made) {
        if (!path.empty()) {
            EXPECT_FALSE(fs::RemoveTreeWithoutLinks(path)) << path;
        }
    }
}

}  // namespace
}  // namespace kelvo::platform
