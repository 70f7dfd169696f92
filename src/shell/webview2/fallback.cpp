#include "shell/webview2/fallback.h"

#include <windows.h>

#include "core/print_verbs.h"
#include "platform/admin_folder.h"
#include "platform/authenticode.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/win32/wide.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/webview2_shell.h"

namespace kelvo::shell::webview2 {

OfferAnswer AskToInstallRuntime(const std::string& title) {
    int answer = ::MessageBoxW(nullptr, platform::win32::Widen(kOfferText).c_str(), platform::win32::Widen(title).c_str(),
                               MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
    return answer == IDYES ? OfferAnswer::Install : OfferAnswer::Decline;
}

Result<std::string> MakeInstallerFolder(bool elevated) {
    constexpr std::string_view kPrefix = "kelvo-webview2-";
    if (elevated) return platform::adminfolder::Create(kPrefix);
    return platform::fs::MakeTempDir("", kPrefix);
}

Error InstallRuntime(const Context& ctx) {
    // Unknown rights are taken for administrator rights: the protected folder then merely fails.
    bool elevated = platform::process::IsElevated().value_or(true);
    std::string folder = TRY_WRAP(MakeInstallerFolder(elevated), "create a folder for the WebView2 installer: %w");
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() { platform::fs::RemoveAll(path).Ignore(); }
    } removeFolder{folder};
    std::string installer = folder + "\\MicrosoftEdgeWebview2Setup.exe";

    platform::http::Options download;
    download.timeout = kBootstrapperDownloadTimeout;
    download.followRedirects = true;
    download.bodyLimit = 64 * 1024;
    download.download = platform::http::Download{.path = installer};
    platform::http::Response response =
        TRY_WRAP(platform::http::Do(ctx, {.method = "GET", .url = std::string(kBootstrapperUrl)}, download),
                 "download the WebView2 installer: %w");
    if (!response.downloaded)
        return errors::Errorf("download the WebView2 installer: the server answered {}", response.statusLine);

    // A program fetched from the network runs only when Microsoft's signature on it holds.
    platform::authenticode::Signer signer =
        TRY_WRAP(platform::authenticode::Verify(installer), "check the WebView2 installer's signature: %w");
    if (signer.commonName != kBootstrapperPublisher)
        return errors::Errorf("the WebView2 installer is signed by {}, not by {}", text::Quote(signer.commonName),
                              text::Quote(kBootstrapperPublisher));

    auto [runCtx, cancelRun] = WithTimeout(ctx, kBootstrapperRunTimeout);
    Result<platform::process::RunResult> ran =
        platform::process::Run(runCtx, {.program = installer, .args = {"/silent", "/install"}});
    cancelRun();
    if (!ran) return errors::Wrap(ran.error(), "run the WebView2 installer: %w");
    return errors::Wrap(ran->ExitErr(), "run the WebView2 installer: %w");
}

Error RunWithFallback(Application& app, const RunOptions& options, const web::Options& fallback,
                      const logsafe::Logger& log) {
    Error err = webview2::Run(app, options, {}, fallback, log);
    const auto* unavailable = errors::As<RuntimeUnavailableError>(err);
    if (unavailable == nullptr) return err;
    log.Errorf("webview2 window unavailable error={}", text::Quote(err.Message()));

    // The installer helps only a runtime that is missing, too old or broken; one that is installed but
    // could not start (a profile folder in use by a copy with other rights, say) goes to the browser.
    if (unavailable->Installable()) {
        if (AskToInstallRuntime(options.window.title) == OfferAnswer::Decline) {
            log.Infof("webview2 runtime installation declined");
        } else if (Error installErr = InstallRuntime(Context::Background())) {
            log.Errorf("webview2 runtime installation failed error={}", text::Quote(installErr.Message()));
        } else {
            log.Infof("webview2 runtime installed");
            err = webview2::Run(app, options, {}, fallback, log);
            if (!errors::As<RuntimeUnavailableError>(err)) return err;
            log.Errorf("webview2 window unavailable after installation error={}", text::Quote(err.Message()));
        }
    }
    log.Infof("showing the window in the web browser instead of the WebView2 window");
    return web::Run(app, options, fallback);
}

}  // namespace kelvo::shell::webview2
