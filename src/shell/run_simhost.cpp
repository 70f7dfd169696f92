// On Linux the shell is chosen by KELVO_SHELL (web or gtk); without it the gtk window opens when there
// is a display to show it on, else the web shell serves the page to any browser.
#include <string>

#include "shell/browser_window.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"
#include "shell/web_shell.h"

namespace kelvo::shell {

Error Run(Application& app, const RunOptions& options) {
    std::string chosen = ProcessEnv("KELVO_SHELL");
    if (chosen.empty()) {
        bool display = !ProcessEnv("DISPLAY").empty() || !ProcessEnv("WAYLAND_DISPLAY").empty();
        chosen = display ? "gtk" : "web";
    }
    if (chosen == "gtk") return gtk::Run(app, options);
    if (chosen == "web") return web::Run(app, options, web::OptionsFromEnvironment());
    return errors::Errorf("unknown shell \"{}\" in KELVO_SHELL (use web or gtk)", chosen);
}

}  // namespace kelvo::shell
