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

// The client does not link the window: it loads kelvo-gtk-window.so from its own folder when the window
// is wanted and calls Run through this entry point (gtk_module.cpp), looked up by its C name.
using ModuleRun = Error (*)(Application& app, const RunOptions& options);
inline constexpr const char* kModuleFile = "kelvo-gtk-window.so";
inline constexpr const char* kModuleRunSymbol = "kelvo_gtk_window_run";

}  // namespace kelvo::shell::gtk
