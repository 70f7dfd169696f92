// The entry point of kelvo-gtk-window.so, the module that holds the WebKitGTK window and everything it
// links. Loading WebKitGTK's libraries costs a start far more than the client's own work, so only a
// client that opens the window pays for it.
#include <type_traits>

#include "shell/gtk/gtk_shell.h"

extern "C" __attribute__((visibility("default"))) kelvo::Error kelvo_gtk_window_run(
    kelvo::shell::Application& app, const kelvo::shell::RunOptions& options) {
    return kelvo::shell::gtk::Run(app, options);
}

// The client calls through kelvo::shell::gtk::ModuleRun: the two must agree.
static_assert(std::is_same_v<decltype(&kelvo_gtk_window_run), kelvo::shell::gtk::ModuleRun>);
