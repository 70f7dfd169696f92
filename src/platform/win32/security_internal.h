// Security identifiers for the Windows facilities that look at or set DACLs (private folders, the
// check that a program's folder is not writable by the member). Only platform/win32 uses it.
#pragma once

#include <windows.h>

#include <vector>

#include "core/result.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::win32 {

using SidBytes = std::vector<BYTE>;

inline Result<SidBytes> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    SidBytes sid(size);
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return Fail(LastError());
    sid.resize(size);
    return sid;
}

// The account this process runs as (its token's user).
inline Result<SidBytes> CurrentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return Fail(LastError());
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    Error err = ok ? Error() : LastError();
    ::CloseHandle(token);
    TRY(err);
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return SidBytes(bytes, bytes + ::GetLengthSid(sid));
}

inline bool SameSid(PSID a, const SidBytes& b) { return a != nullptr && ::EqualSid(a, const_cast<BYTE*>(b.data())); }

}  // namespace kelvo::platform::win32
