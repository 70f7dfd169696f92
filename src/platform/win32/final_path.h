// The path the system actually reached for an open handle: what a check made on the handle, not on
// the name asked for, compares (a link, a short 8.3 name or trailing dots on the way give another).
#pragma once

#include <windows.h>

#include <string>

#include "core/result.h"

namespace kelvo::platform::win32 {

// GetFinalPathNameByHandleW, normalised, with DOS drive letters and without the "\\?\" prefix
// ("\\?\UNC\" becomes "\\").
[[nodiscard]] Result<std::string> FinalPath(HANDLE handle);

}  // namespace kelvo::platform::win32
