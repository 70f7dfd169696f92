// The ANSI code page and conversions through MultiByteToWideChar / WideCharToMultiByte.
#include "platform/codepage.h"

#include "platform/win32/wide.h"

namespace kelvo::platform::codepage {

uint32_t AnsiCodePage() { return ::GetACP(); }

Result<std::string> ToUTF8(std::string_view bytes, uint32_t codePage) {
    if (bytes.empty()) return std::string();
    const int length = static_cast<int>(bytes.size());
    int size = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) return Fail(errors::Wrap(win32::LastError(), "convert from code page {}: %w", codePage));
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), size);
    return win32::Narrow(wide);
}

Result<std::string> FromUTF8(std::string_view text, uint32_t codePage) {
    if (text.empty()) return std::string();
    std::wstring wide = win32::Widen(text);
    if (codePage == kUTF8) return win32::Narrow(wide);
    const int length = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    int size = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr, &lossy);
    if (size <= 0) return Fail(errors::Wrap(win32::LastError(), "convert to code page {}: %w", codePage));
    if (lossy) return Fail(errors::Wrap(WinError(kErrorNoUnicodeTranslation), "convert to code page {}: %w", codePage));
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace kelvo::platform::codepage
