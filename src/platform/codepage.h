// The computer's ANSI code page and text conversion from and to it. Console programs built with the
// Microsoft C runtime (svn.exe among them) write their text output into a pipe in this code page, not
// in UTF-8; what they print must be converted before it is compared with names read through the wide
// Windows calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::codepage {

inline constexpr uint32_t kUTF8 = 65001;
// ERROR_NO_UNICODE_TRANSLATION: a character the target code page cannot hold.
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// GetACP: 1252 on a Western European Windows, 1250 on a Central European one, 932 in Japan, 65001
// when the "Beta: use Unicode UTF-8" option is on. On the simulated host: host.json's "code_page"
// (1252 when absent).
[[nodiscard]] uint32_t AnsiCodePage();

// bytes in code page codePage as UTF-8 (MultiByteToWideChar, then UTF-16 to UTF-8). A byte that has no
// character in the code page becomes U+FFFD. A code page Windows does not know: ERROR_INVALID_PARAMETER.
[[nodiscard]] Result<std::string> ToUTF8(std::string_view bytes, uint32_t codePage);

// UTF-8 text in code page codePage. A character the code page cannot hold is an error
// (ERROR_NO_UNICODE_TRANSLATION, 1113), as WideCharToMultiByte with WC_NO_BEST_FIT_CHARS reports it.
[[nodiscard]] Result<std::string> FromUTF8(std::string_view text, uint32_t codePage);

}  // namespace kelvo::platform::codepage
