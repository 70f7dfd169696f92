// On Windows the page is shown in the client's own WebView2 window. Without a usable WebView2 runtime
// the member is offered Microsoft's installer, and failing that the web shell shows the page in
// Microsoft Edge. Announcing the page URL instead of opening any window (KELVO_SHELL_URL_FILE, for tests
// and headless runs of builds for the dev stack) goes straight to the web shell.
#include "logsafe/logger.h"
#include "platform/process.h"
#include "shell/shell.h"
#include "shell/web_shell.h"
#include "shell/webview2/fallback.h"
#include "shell/webview2/profile.h"

namespace kelvo::shell {

Error Run(Application& app, const RunOptions& options) {
#ifdef KELVO_SHELL_TEST_SWITCHES
    web::Options webOptions = web::OptionsFromEnvironment();
    if (!webOptions.urlFile.empty()) return web::Run(app, options, webOptions);
#else
    // A release build reads none of the shell's test switches from its environment.
    web::Options webOptions;
#endif
    RunOptions instance = options;
    instance.profileFolder =
        TRY(webview2::ProfileFolderFor(options.profileFolder, platform::process::IsElevated().value_or(false)));
    // The application opens the same log at start-up; this one exists only to tell why the window is the
    // browser's, and is absent when the log cannot be opened.
    logsafe::Logger log = logsafe::Logger::New().value_or(logsafe::Logger());
    return webview2::RunWithFallback(app, instance, webOptions, log);
}

}  // namespace kelvo::shell
