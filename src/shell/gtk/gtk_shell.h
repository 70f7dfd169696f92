// The WebKitGTK 4.1 shell (Linux): a native window showing the embedded page from the kelvo:// scheme,
// calls from the page through a script message handler, replies and events handed back as JSON text.
// The run ends when the window is closed or the application calls Quit.
#pragma once

#include "core/error.h"
#include "shell/shell.h"

namespace kelvo::shell::gtk {

inline constexpr const char* kScheme = "kelvo";
inline constexpr const char* kOrigin = "kelvo://app/";
inline constexpr const char* kMessageHandler = "kelvo";

[[nodiscard]] Error Run(Application& app, const RunOptions& options);

}  // namespace kelvo::shell::gtk
