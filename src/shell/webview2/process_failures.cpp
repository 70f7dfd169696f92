// What the WebView2 shell does when a process of the runtime fails. A renderer that ended gets the page
// loaded again; one that stopped responding is waited for and reloaded at most once in a while (the
// runtime reports it again every few seconds). When the browser process ends, the runtime closes the web
// view for good and the window would stay blank: the web view is created once more, and should that
// fail or the browser process end again, the page moves to the browser window, served on loopback as the
// web shell serves it, with the same application, events and calls.
#include <windows.h>

#include "core/print_verbs.h"
#include "shell/bridge_scripts.h"
#include "shell/token.h"
#include "shell/webview2/shell_window.h"

namespace kelvo::shell::webview2 {

HRESULT WebView2Shell::onProcessFailed(abi::ICoreWebView2* sender, abi::ICoreWebView2ProcessFailedEventArgs* args) {
    // Reports of a web view already given up belong to nobody.
    if (!webview_ || sender != webview_.Get()) return S_OK;
    abi::ProcessFailedKind kind = abi::kBrowserProcessExited;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
        case abi::kRenderProcessExited:
            // The bridge of the new page subscribes afresh and gets the latest snapshot.
            log_.Errorf("webview2 page process ended, loading the page again");
            webview_->Reload();
            break;
        case abi::kRenderProcessUnresponsive:
            if (unresponsive_.Reported(UnresponsivePage::Clock::now())) {
                log_.Errorf("webview2 page not responding, loading the page again");
                webview_->Reload();
            }
            break;
        case abi::kBrowserProcessExited:
            // Not from inside the runtime's own call: the web view is released on the next turn.
            postToWindow([this] { onBrowserProcessExited(); });
            break;
    }
    return S_OK;
}

void WebView2Shell::onBrowserProcessExited() {
    if (window_ == nullptr || server_) return;
    dropWebView();
    if (recreated_) {
        log_.Errorf("webview2 browser process ended again");
        return moveToBrowser();
    }
    log_.Errorf("webview2 browser process ended, creating the web view again");
    recreated_ = true;
    startCreation([this](Error err) {
        if (err) {
            log_.Errorf("webview2 web view not created again error={}", text::Quote(err.Message()));
            return moveToBrowser();
        }
        navigateToPage();
    });
}

void WebView2Shell::moveToBrowser() {
    if (window_ == nullptr || server_) return;
    dropWebView();
    auto fail = [this](Error err) {
        runError_ = std::move(err);
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
    };
    Result<std::string> token = NewToken();
    if (!token) return fail(errors::Wrap(token.error(), "show the page in the browser: %w"));
    web::ServerSetup setup;
    setup.page = options_.assets;
    setup.bridgeScript = std::string(WebBridgeScript());
    setup.token = *token;
    setup.bindings = bindings_;
    setup.events = &events_;
    setup.calls = &calls_;
    Result<std::unique_ptr<web::Server>> started = web::Server::Start(std::move(setup));
    if (!started) return fail(errors::Wrap(started.error(), "start the page server: %w"));
    server_ = std::move(*started);
    log_.Infof("showing the window in the web browser instead of the WebView2 window");
    ::ShowWindow(window_, SW_HIDE);
    std::string pageUrl = server_->PageUrl();
    if (!browser_.urlFile.empty()) {
        if (Error err = WriteUrlFile(browser_.urlFile, pageUrl)) return fail(err);
    } else if (browser_.openWindow) {
        Result<std::unique_ptr<BrowserWindow>> opened = OpenBrowserWindow(pageUrl, profile_, [this] { Quit(); });
        if (!opened) return fail(errors::Wrap(opened.error(), "open the application window: %w"));
        browserWindow_ = std::move(*opened);
    }
    if (browser_.onReady) browser_.onReady(pageUrl);
}

}  // namespace kelvo::shell::webview2
