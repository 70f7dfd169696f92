// The web shell: the page in a browser window (or any browser, for tests and headless runs) served by
// the loopback server of web_server.h. The run ends when the application calls Quit or when the
// browser window it opened is closed (its process ends); then the window is closed, the shut-down hook
// runs, running calls are joined and the server stops.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "shell/shell.h"

namespace kelvo::shell::web {

// Set by whoever starts the process: write the page URL (with its token) into this file, owner-only,
// and open no window.
inline constexpr const char* kUrlFileEnv = "KELVO_SHELL_URL_FILE";

struct Options {
    // Where to announce the page URL; when set no window is opened.
    std::string urlFile;
    // Open the browser window when no URL file is set.
    bool openWindow = true;
    // Called once with the page URL (with its token) when the page can be loaded (tests drive the shell
    // through it). The window, if one is opened, gets the one-use launch address instead.
    std::function<void(const std::string& pageUrl)> onReady;
};

// Options from the process environment (KELVO_SHELL_URL_FILE).
Options OptionsFromEnvironment();

[[nodiscard]] Error Run(Application& app, const RunOptions& options, const Options& webOptions);

}  // namespace kelvo::shell::web
