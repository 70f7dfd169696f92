// Whether this Windows test program runs under Wine, whose security emulation differs from Windows.
#pragma once

#include <windows.h>

namespace kelvo::test {

inline bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kelvo::test
