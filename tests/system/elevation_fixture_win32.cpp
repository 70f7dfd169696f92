#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "elevation_fixture.h"
#include "platform/fs.h"
#include "platform/win32/wide.h"
#include "support/running_under_wine_win32.h"

namespace kelvo::test {

namespace {

// The build gives the program's Linux path; Wine shows the Linux root as drive Z:.
std::string WinePath(std::string linuxPath) {
    for (char& c : linuxPath)
        if (c == '/') c = '\\';
    return "Z:" + linuxPath;
}

std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::wstring out;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            out = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return out;
}

using kelvo::test::RunningUnderWine;

}  // namespace

// Wine keeps file security as Unix mode bits: an existing file's access cannot be narrowed there.
bool NarrowsExistingFiles(const TestHost&) { return !RunningUnderWine(); }

// A copy, not a link: Windows names a program by the file it was started from.
std::string PlaceElevationChild(const TestHost&, const std::string& windowsPath) {
    auto bytes = platform::fs::ReadFile(WinePath(KELVO_TEST_ELEVATION_CHILD_PATH));
    if (!bytes) ADD_FAILURE() << "read the test program: " << bytes.error().Message();
    std::string folder = windowsPath.substr(0, windowsPath.rfind('\\'));
    if (Error err = platform::fs::MkdirAll(folder)) ADD_FAILURE() << err.Message();
    if (Error err = platform::fs::WriteFile(windowsPath, bytes.value_or(""))) ADD_FAILURE() << err.Message();
    return windowsPath;
}

// Owner-only on Windows: a protected DACL whose one entry allows the current account. Wine holds only
// mode bits, reports SYSTEM beside the owner and drops the protected flag, so there the check is that
// the account has full access and no group of users (Everyone, Authenticated Users, Users) has any.
bool IsOwnerOnly(const TestHost&, const std::string& windowsPath, std::string& why) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = platform::win32::Widen(windowsPath);
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        why = "security information unreadable";
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    bool isProtected = (control & SE_DACL_PROTECTED) != 0;
    std::vector<std::wstring> allowed;
    std::wstring me = CurrentUserSid();
    bool ownerHasAll = false, groupAllowed = false;
    int others = 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++others;
            continue;
        }
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid);
        allowed.emplace_back(sid ? sid : L"?");
        LocalFree(sid);
        ACCESS_MASK mask = static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
        ownerHasAll = ownerHasAll || (allowed.back() == me && (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
        groupAllowed = groupAllowed || allowed.back() == L"S-1-1-0" || allowed.back() == L"S-1-5-11" ||
                       allowed.back() == L"S-1-5-32-545";
    }
    LocalFree(descriptor);
    why = fmt::format("protected {}, {} allowed entries, {} other entries, owner has all {}, a group allowed {}",
                      isProtected, allowed.size(), others, ownerHasAll, groupAllowed);
    if (RunningUnderWine()) return ownerHasAll && !groupAllowed;
    return isProtected && others == 0 && allowed.size() == 1 && allowed[0] == me;
}

}  // namespace kelvo::test
