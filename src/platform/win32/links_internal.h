// The Windows link checks, shared by the file facilities of platform/win32 (links.cpp, append_file.cpp).
#pragma once

#include <windows.h>

#include <string_view>

#include "core/result.h"

namespace kelvo::platform::fs::win32_links {

// ERROR_STOPPED_ON_SYMLINK for path.
Error Refused(std::string_view path);
// 681 when path or an existing folder above it is a name-surrogate reparse point.
Error CheckPath(std::string_view path);
// The handle (opened with FILE_FLAG_OPEN_REPARSE_POINT) is an ordinary file on disk that the system
// reached at path itself, through no link.
Error CheckOpened(HANDLE file, std::string_view path);

}  // namespace kelvo::platform::fs::win32_links
