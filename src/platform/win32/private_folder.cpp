// Private folders on Windows: CreateDirectoryW with the protected DACL and the owner in its security
// attributes, so the folder never exists with looser rights; an existing folder is opened without
// following a reparse point and checked on that handle before anything is changed.
#include "platform/private_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <array>

#include "core/windows_path.h"
#include "platform/fs.h"
#include "platform/links.h"
#include "platform/win32/security_internal.h"
#include "platform/win32/final_path.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::privatefolder {

namespace {

constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

class Descriptor {
public:
    Error Build() {
        user_ = TRY(win32::CurrentUserSid());
        system_ = TRY(win32::WellKnownSid(WinLocalSystemSid));
        administrators_ = TRY(win32::WellKnownSid(WinBuiltinAdministratorsSid));
        const std::array<const win32::SidBytes*, 3> grantees{&user_, &system_, &administrators_};
        DWORD aclSize = sizeof(ACL);
        for (const auto* sid : grantees) aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid->size();
        acl_.resize(aclSize);
        if (!::InitializeAcl(Acl(), aclSize, ACL_REVISION)) return win32::LastError();
        for (const auto* sid : grantees)
            if (!::AddAccessAllowedAceEx(Acl(), ACL_REVISION, kInherit, FILE_ALL_ACCESS, const_cast<BYTE*>(sid->data())))
                return win32::LastError();
        if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorOwner(&descriptor_, User(), FALSE) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, Acl(), FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return win32::LastError();
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
        return {};
    }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }
    PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
    PSID User() { return user_.data(); }
    const win32::SidBytes& UserSid() const { return user_; }
    const win32::SidBytes& AdministratorsSid() const { return administrators_; }

private:
    win32::SidBytes user_, system_, administrators_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// The folder, opened without following a reparse point and judged by what was opened: a folder, under
// its own full name (a short 8.3 name, trailing dots or a link on the way give another), and, unless
// this call just made it, owned by this account. A folder the administrators own is refused too: an
// installer's folder under Program Files must never become the member's.
Error CheckOpened(std::string_view path, const std::wstring& wide, const Descriptor& descriptor, bool created) {
    HANDLE folder = ::CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return errors::Wrap(win32::LastError(), "data folder {}: %w", path);
    FILE_ATTRIBUTE_TAG_INFO info{};
    Error err;
    if (!::GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &info, sizeof info)) err = win32::LastError();
    else if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) err = WinError(kErrorStoppedOnSymlink);
    else if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) err = WinError(kErrorDirectory);
    if (err) {
        ::CloseHandle(folder);
        return errors::Wrap(err, "data folder {}: %w", path);
    }
    Result<std::string> opened = win32::FinalPath(folder);
    if (!opened) {
        ::CloseHandle(folder);
        return errors::Wrap(opened.error(), "data folder {}: %w", path);
    }
    if (!winpath::EqualFoldPath(*opened, winpath::Clean(path))) {
        ::CloseHandle(folder);
        return errors::Wrap(WinError(kErrorAccessDenied), "data folder {} is the folder {}: give the folder's own full name: %w",
                            path, *opened);
    }
    if (created) {
        ::CloseHandle(folder);
        return {};
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    DWORD status = ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &security);
    ::CloseHandle(folder);
    if (status != ERROR_SUCCESS) return errors::Wrap(win32::SystemError(status), "data folder {}: %w", path);
    const bool ours = win32::SameSid(owner, descriptor.UserSid());
    std::string ownerText;
    if (!ours) {
        LPWSTR text = nullptr;
        if (::ConvertSidToStringSidW(owner, &text)) {
            ownerText = win32::Narrow(text);
            ::LocalFree(text);
        }
    }
    ::LocalFree(security);
    if (!ours)
        return errors::Wrap(WinError(kErrorAccessDenied), "data folder {} was created by another account ({}): %w", path,
                            ownerText);
    return {};
}

}  // namespace

Error Ensure(std::string_view path) {
    TRY_WRAP(fs::CheckNoLinks(path), "data folder {}: %w", path);
    Descriptor descriptor;
    TRY(descriptor.Build());
    std::wstring wide = win32::Widen(path);
    // A folder made here is checked too: "C:\Kelvorn." makes C:\Kelvorn, which is then refused and removed.
    auto made = [&]() -> Error {
        if (Error err = CheckOpened(path, wide, descriptor, /*created=*/true)) {
            ::RemoveDirectoryW(wide.c_str());
            return err;
        }
        return {};
    };
    if (::CreateDirectoryW(wide.c_str(), descriptor.Attributes())) return made();
    DWORD code = ::GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        std::string parent(path.substr(0, path.find_last_of("\\/")));
        TRY(fs::MkdirAll(parent));
        TRY_WRAP(fs::CheckNoLinks(path), "data folder {}: %w", path);
        if (::CreateDirectoryW(wide.c_str(), descriptor.Attributes())) return made();
        code = ::GetLastError();
    }
    if (code != ERROR_ALREADY_EXISTS) return errors::Wrap(win32::SystemError(code), "data folder {}: %w", path);
    TRY(CheckOpened(path, wide, descriptor, /*created=*/false));
    // Passed on to everything already inside (a working copy from an earlier run).
    DWORD status = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, descriptor.Acl(), nullptr);
    if (status != ERROR_SUCCESS) return errors::Wrap(win32::SystemError(status), "data folder {}: %w", path);
    return {};
}

}  // namespace kelvo::platform::privatefolder
