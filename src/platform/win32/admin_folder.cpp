// Administrators-only folders on Windows: created in %SystemRoot%\Temp with a protected DACL given
// to CreateDirectoryW, so there is no moment at which the folder carries looser permissions. The
// Windows temporary folder lets users create entries but not delete or rename those of others.
#include <windows.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "platform/admin_folder.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/win32/wide.h"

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
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return win32::LastError();
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
        return {};
    }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

Result<std::string> WindowsTemp() {
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = ::GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return Fail(win32::LastError());
    folder.resize(length);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return win32::Narrow(folder) + "\\Temp";
}

Result<std::string> RandomDigits() {
    std::string bytes = TRY(RandomBytes(4));
    uint32_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    return fmt::format("{}", value);
}

}  // namespace

Result<std::string> Create(std::string_view prefix) {
    // Created by an ordinary user the folder would be that user's, who as its owner could loosen it.
    if (!TRY(process::IsElevated()))
        return Fail(errors::Wrap(WinError(ERROR_ACCESS_DENIED), "create administrators-only folder: %w"));
    const std::string parent = TRY(WindowsTemp());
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

}  // namespace kelvo::platform::adminfolder
