// DPAPI for the current user: CRYPTPROTECT_UI_FORBIDDEN only, no entropy, no description, so the
// blob is bound to the account and nothing else.
#include "platform/dpapi.h"

#include <windows.h>
#include <dpapi.h>

#include "platform/win32/wide.h"
#include "platform/winerror.h"

namespace kelvo::platform::dpapi {

namespace {

DATA_BLOB InputBlob(std::string_view bytes) {
    // An empty input is a blob of length 0. Windows takes it with or without a data pointer; Wine
    // refuses a null pointer (ERROR_INVALID_DATA), so the pointer always points somewhere.
    static BYTE nothing = 0;
    DATA_BLOB blob{static_cast<DWORD>(bytes.size()), &nothing};
    if (!bytes.empty()) blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Copies Windows' output blob and releases it; a zero-length or missing output is empty bytes.
std::string TakeOutput(DATA_BLOB& out, bool wipe) {
    std::string bytes;
    if (out.pbData != nullptr && out.cbData > 0) bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    if (out.pbData != nullptr) {
        if (wipe) ::SecureZeroMemory(out.pbData, out.cbData);
        ::LocalFree(out.pbData);
    }
    return bytes;
}

}  // namespace

Result<std::string> Protect(std::string_view plain) {
    if (plain.size() > MAXDWORD) return Fail(WinError(kErrorInvalidParameter));
    DATA_BLOB in = InputBlob(plain);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return Fail(win32::LastError());
    return TakeOutput(out, /*wipe=*/false);
}

Result<std::string> Unprotect(std::string_view blob) {
    if (blob.size() > MAXDWORD) return Fail(WinError(kErrorInvalidParameter));
    DATA_BLOB in = InputBlob(blob);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return Fail(win32::LastError());
    return TakeOutput(out, /*wipe=*/true);
}

}  // namespace kelvo::platform::dpapi
