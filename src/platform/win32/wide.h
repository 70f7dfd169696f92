// UTF-8 <-> UTF-16 for the Windows calls, and Windows error codes as errors. Only platform/win32 uses it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/winerror.h"

namespace kelvo::platform::win32 {

// UTF-8 to UTF-16; invalid bytes become U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
inline std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The code with the standard English text; codes the table does not know take the system's text.
inline Error SystemError(DWORD code) {
    std::string text = WindowsErrorText(code);
    if (text.starts_with("Windows error")) {
        wchar_t* buffer = nullptr;
        DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length > 0 && buffer != nullptr) {
            std::wstring_view message(buffer, length);
            while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
                message.remove_suffix(1);
            if (!message.empty()) text = Narrow(message);
        }
        if (buffer != nullptr) ::LocalFree(buffer);
    }
    return WinError(code, std::move(text));
}

inline Error LastError() { return SystemError(::GetLastError()); }

}  // namespace kelvo::platform::win32
