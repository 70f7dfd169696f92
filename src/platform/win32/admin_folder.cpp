// Administrators-only folders on Windows: created in %SystemRoot%\Temp with their owner and a
// protected DACL given to CreateDirectoryW, so there is no moment at which the folder carries looser
// permissions. The Windows temporary folder lets users create entries but not delete or rename those
// of others.
#include <windows.h>
#include <aclapi.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/windows_path.h"
#include "platform/admin_folder.h"
#include "platform/admin_folder_internal.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/win32/security_internal.h"
#include "platform/win32/final_path.h"
#include "platform/win32/wide.h"
#include "platform/winerror.h"

namespace kelvo::platform::adminfolder {

namespace {

constexpr int kNameAttempts = 100;
constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct Grant {
    WELL_KNOWN_SID_TYPE sid;
    DWORD access;
};

// Full control for the two accounts that install software; the rest may read and run, never change.
constexpr std::array<Grant, 3> kGrants{{
    {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
    {WinLocalSystemSid, FILE_ALL_ACCESS},
    {WinAuthenticatedUserSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
}};

class Descriptor {
public:
    Error Build() {
        // The owner is named too: by default it is the token's, which a local policy may make the
        // administrator's own account, whose programs that are not elevated could then rewrite the DACL
        // (and RemoveOld would never recognise the folder).
        administrators_ = TRY(win32::WellKnownSid(WinBuiltinAdministratorsSid));
        std::vector<std::vector<BYTE>> sids;
        DWORD aclSize = sizeof(ACL);
        for (const Grant& grant : kGrants) {
            DWORD size = SECURITY_MAX_SID_SIZE;
            std::vector<BYTE> sid(size);
            if (!::CreateWellKnownSid(grant.sid, nullptr, sid.data(), &size)) return win32::LastError();
            sid.resize(size);
            aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + size;
            sids.push_back(std::move(sid));
        }
        acl_.resize(aclSize);
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        if (!::InitializeAcl(acl, aclSize, ACL_REVISION)) return win32::LastError();
        for (size_t i = 0; i < kGrants.size(); ++i)
            if (!::AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, kGrants[i].access, sids[i].data()))
                return win32::LastError();
        if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorOwner(&descriptor_, administrators_.data(), FALSE) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return win32::LastError();
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
        return {};
    }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    win32::SidBytes administrators_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

Result<std::string> RandomDigits() {
    std::string bytes = TRY(RandomBytes(4));
    uint32_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    return fmt::format("{}", value);
}

std::chrono::system_clock::time_point FromFileTime(LARGE_INTEGER time) {
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before the Unix epoch.
    constexpr int64_t kEpochDifference = 116444736000000000;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>(time.QuadPart - kEpochDifference)));
}

Result<detail::Owner> OwnerOf(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    DWORD status = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &security);
    if (status != ERROR_SUCCESS) return Fail(win32::SystemError(status));
    Result<detail::Owner> result = detail::Owner::Other;
    if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid)) {
        result = detail::Owner::Administrators;
    } else if (Result<win32::SidBytes> user = win32::CurrentUserSid(); !user) {
        result = Fail(user.error());
    } else if (win32::SameSid(owner, *user)) {
        result = detail::Owner::ThisAccount;
    }
    ::LocalFree(security);
    return result;
}

Result<detail::Found> InspectOpened(HANDLE opened, const std::string& path) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)) return Fail(win32::LastError());
    detail::Found found;
    // Any reparse point counts as not a folder: the walk would only remove the point, and nothing
    // an elevated run made is one.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return found;
    const std::string reached = TRY(win32::FinalPath(opened));
    if (!winpath::EqualFoldPath(reached, path)) return Fail(WinError(kErrorStoppedOnSymlink));
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic)) return Fail(win32::LastError());
    found.folder = true;
    found.owner = TRY(OwnerOf(opened));
    found.lastChanged = FromFileTime(basic.LastWriteTime);
    return found;
}

}  // namespace

Result<std::string> Create(std::string_view prefix) {
    // Created by an ordinary user the folder would be that user's, who as its owner could loosen it.
    if (!TRY(process::IsElevated()))
        return Fail(errors::Wrap(WinError(ERROR_ACCESS_DENIED), "create administrators-only folder: %w"));
    const std::string parent = TRY(detail::Parent());
    Descriptor descriptor;
    TRY(descriptor.Build());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string path = parent + "\\" + std::string(prefix) + TRY(RandomDigits());
        if (::CreateDirectoryW(win32::Widen(path).c_str(), descriptor.Attributes())) return path;
        // A folder of that name made by anybody else is never taken over.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return Fail(errors::Wrap(win32::LastError(), "create administrators-only folder {}: %w", path));
    }
    return Fail(errors::Wrap(WinError(ERROR_FILE_EXISTS), "create administrators-only folder in {}: %w", parent));
}

namespace detail {

Result<std::string> Parent() {
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = ::GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return Fail(win32::LastError());
    folder.resize(length);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return win32::Narrow(folder) + "\\Temp";
}

Result<Found> Inspect(const std::string& path) {
    HANDLE opened = ::CreateFileW(win32::Widen(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        // Create's folders let the administrators and SYSTEM in: one that does not is somebody else's.
        if (::GetLastError() == ERROR_ACCESS_DENIED) return Found{};
        return Fail(win32::LastError());
    }
    Result<Found> found = InspectOpened(opened, path);
    ::CloseHandle(opened);
    return found;
}

}  // namespace detail

}  // namespace kelvo::platform::adminfolder
