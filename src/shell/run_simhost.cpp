// On Linux the shell is chosen by KELVO_SHELL (web or gtk); without it the gtk window opens when there
// is a display to show it on, else the web shell serves the page to any browser.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "shell/browser_window.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"
#include "shell/web_shell.h"

namespace kelvo::shell {

namespace {

// The window's module lies beside the executable (symbolic links to it resolved). It is never unloaded:
// GTK keeps its types and threads for the life of the process.
Error RunGtkWindow(Application& app, const RunOptions& options) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return errors::Errorf("locate the running program: {}", ec.message());
    std::filesystem::path module = self.parent_path() / gtk::kModuleFile;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return errors::Errorf("load the window module: {}", ::dlerror());
    auto run = reinterpret_cast<gtk::ModuleRun>(::dlsym(handle, gtk::kModuleRunSymbol));
    if (run == nullptr) return errors::Errorf("load the window module: {} has no {}", module.string(), gtk::kModuleRunSymbol);
    return run(app, options);
}

}  // namespace

Error Run(Application& app, const RunOptions& options) {
    std::string chosen = ProcessEnv("KELVO_SHELL");
    if (chosen.empty()) {
        bool display = !ProcessEnv("DISPLAY").empty() || !ProcessEnv("WAYLAND_DISPLAY").empty();
        chosen = display ? "gtk" : "web";
    }
    if (chosen == "gtk") return RunGtkWindow(app, options);
    if (chosen == "web") return web::Run(app, options, web::OptionsFromEnvironment());
    return errors::Errorf("unknown shell \"{}\" in KELVO_SHELL (use web or gtk)", chosen);
}

}  // namespace kelvo::shell
