// The WebView2 shell (Windows): the client's own Win32 window hosting a WebView2 control. The page comes
// from the executable's embedded files, answered by a resource request handler under a reserved host
// name (no TCP port); calls and events travel as web messages with the contract of the other shells.
// The run ends when the window is closed or the application calls Quit.
#pragma once

#include <chrono>
#include <string_view>

#include "core/error.h"
#include "logsafe/logger.h"
#include "shell/shell.h"
#include "shell/web_shell.h"
#include "shell/webview2/unresponsive_page.h"

namespace kelvo::shell::webview2 {

// The page's origin. The .invalid name never resolves, so nothing but the resource handler can answer.
inline constexpr std::string_view kOrigin = "https://app.kelvo.invalid/";
inline constexpr const wchar_t* kWindowClass = L"OrvaleKelvoVedivovWindow";
// The icon resource of the executable (resources/app.rc).
inline constexpr int kIconResource = 1;

struct Limits {
    // How long the runtime may take to start its browser process and hand over the web view.
    std::chrono::milliseconds creation{60'000};
    // When a page that stopped responding is reloaded.
    UnresponsivePatience unresponsive;
};

// Runs the window. Before the application's start-up hook has run, a runtime that is missing, too old or
// fails to create the web view ends the run with a RuntimeUnavailableError (runtime.h), so that the
// caller can offer the runtime's installer or show the page another way; nothing has been started then.
// Once it runs, a browser process that ends gets the web view created once more; when that fails or
// the browser process ends again, the page moves to the browser window as browser says (web_shell.h)
// and the run goes on there. log receives what was done about a failed process of the runtime.
[[nodiscard]] Error Run(Application& app, const RunOptions& options, const Limits& limits = {},
                        const web::Options& browser = {}, const logsafe::Logger& log = logsafe::Logger());

}  // namespace kelvo::shell::webview2
