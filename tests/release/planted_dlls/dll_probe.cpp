// Uses every delay-loaded system DLL of the client the way the client does (the same link, the same
// start of main) and prints where each came from. Exit 0 only when each was loaded, from System32.
#include <windows.h>
#include <bcrypt.h>
#include <delayimp.h>
#include <dwmapi.h>
#include <mswsock.h>
#include <userenv.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>
#define SECURITY_WIN32
#include <security.h>

#include <cstdio>
#include <string>

#include "platform/dll_search.h"

namespace {

// One function of each DLL, so that the link keeps the DLL's delay-load descriptor.
const void* const kUsed[] = {
    reinterpret_cast<const void*>(&CertOpenStore),       reinterpret_cast<const void*>(&WinHttpOpen),
    reinterpret_cast<const void*>(&BCryptGenRandom),     reinterpret_cast<const void*>(&WinVerifyTrust),
    reinterpret_cast<const void*>(&AcceptEx),            reinterpret_cast<const void*>(&GetUserProfileDirectoryW),
    reinterpret_cast<const void*>(&GetUserNameExW),      reinterpret_cast<const void*>(&DwmIsCompositionEnabled),
};

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (kelvo::platform::process::LoadDllsFromSystem32Only()) return 3;
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 3;
    const std::wstring systemFolder = Lower(system) + L"\\";
    int failures = kUsed[0] == nullptr ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        const char* dll = argv[i];
        HRESULT loaded = __HrLoadAllImportsForDll(dll);
        HMODULE module = GetModuleHandleA(dll);
        wchar_t path[MAX_PATH] = L"";
        if (module != nullptr) GetModuleFileNameW(module, path, MAX_PATH);
        const bool fromSystem32 = module != nullptr && Lower(path).starts_with(systemFolder);
        std::printf("%s: load %#lx, from %ls%s\n", dll, static_cast<unsigned long>(loaded), path,
                    fromSystem32 ? "" : "  <- NOT System32");
        if (FAILED(loaded) || !fromSystem32) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
