// The native folder chooser for shells whose window is not ours to own (the web shell): on Windows the
// system's folder dialog, without an owner window; on Linux there is none (the gtk shell has its own).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::shell {

// Windows paths in and out; an empty result means the member cancelled.
[[nodiscard]] Result<std::string> ShowFolderDialog(std::string_view title, std::string_view startFolder);

}  // namespace kelvo::shell
