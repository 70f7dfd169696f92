// The WebView2 shell's object, shared by the files that do its jobs: window.cpp (the Win32 window, its
// task queue and the run), creation.cpp (the runtime's environment and controller), bridge.cpp (the
// page's files, messages and calls) and process_failures.cpp (a renderer or browser process that failed,
// and the move to the browser window). Everything but the task queue belongs to the window's thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/browser_window.h"
#include "shell/call_runner.h"
#include "shell/event_hub.h"
#include "shell/web_server.h"
#include "shell/web_shell.h"
#include "shell/webview2/com_object.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/unresponsive_page.h"
#include "shell/webview2/webview2_shell.h"

namespace kelvo::shell::webview2 {

inline constexpr UINT_PTR kCreationTimer = 1;

// The runtime's strings (CoTaskMemAlloc'd) as UTF-8, freed; ours handed to it the same way.
std::string TakeString(LPWSTR text);
LPWSTR CoTaskString(std::wstring_view text);
std::string HResultText(HRESULT result);

class WebView2Shell final : public Host {
public:
    WebView2Shell(Application& app, const RunOptions& options, const Limits& limits, const web::Options& browser,
                  const logsafe::Logger& log)
        : app_(app), options_(options), limits_(limits), browser_(browser), log_(log), unresponsive_(limits.unresponsive) {}
    // A runtime that answers after the run gave up on it (the creation time limit) finds the shell gone.
    ~WebView2Shell() { *alive_ = false; }

    Error Run();

    void Emit(std::string_view event, const PageJson& payload) override { events_.Publish(event, payload); }
    void Quit() override;
    void UnminimiseWindow() override;
    void ShowWindow() override;
    Result<std::string> SelectFolder(std::string_view title, std::string_view startFolder) override;

private:
    // window.cpp
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    Error createWindow();
    void resizeWebView();
    int scaled(int pixels) const;
    void teardown();
    // Runs task on the window's thread after every task posted before it. False once the window is gone.
    bool postToWindow(std::function<void()> task);
    void drainTasks();

    // creation.cpp: asks the runtime for an environment and then a controller; done runs on the
    // window's thread once both exist, or with why not (one failed, or the creation time limit passed).
    void startCreation(std::function<void(Error)> done);
    // The first web view, before the application starts: pumps the window's messages until done.
    Error createFirstWebView();
    void endCreation(Error err);
    void onController(HRESULT result, abi::ICoreWebView2Controller* controller);
    Error configureWebView();
    void navigateToPage();
    // Closes and forgets the web view, its controller and environment.
    void dropWebView();

    // bridge.cpp
    void flushEvents();
    void deliver(const std::string& json);
    HRESULT onWebMessage(abi::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT onResourceRequested(abi::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT onNavigationStarting(abi::ICoreWebView2NavigationStartingEventArgs* args);
    void startCall(uint64_t id, const std::string& method, nlohmann::json args);

    // process_failures.cpp
    HRESULT onProcessFailed(abi::ICoreWebView2* sender, abi::ICoreWebView2ProcessFailedEventArgs* args);
    void onBrowserProcessExited();
    void moveToBrowser();

    Application& app_;
    const RunOptions& options_;
    const Limits limits_;
    const web::Options browser_;
    const logsafe::Logger& log_;
    EventHub events_;
    CallRunner calls_;
    std::map<std::string, BoundMethod, std::less<>> bindings_;
    std::atomic<bool> quitRequested_{false};
    // Read by the creation handlers on the window's thread, the only thread that runs them.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Window thread only.
    HWND window_ = nullptr;
    HBRUSH background_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    abi::CreateEnvironmentInternal create_ = nullptr;
    std::string profile_;
    ComPtr<abi::ICoreWebView2Environment> environment_;
    ComPtr<abi::ICoreWebView2Controller> controller_;
    ComPtr<abi::ICoreWebView2> webview_;
    bool creating_ = false;
    uint64_t creationAttempt_ = 0;
    std::function<void(Error)> creationDone_;
    std::shared_ptr<EventHub::Subscription> subscription_;
    uint64_t pageGeneration_ = 0;
    UnresponsivePage unresponsive_;
    bool recreated_ = false;
    // Once the page has moved to the browser window: the loopback server and that window.
    std::unique_ptr<web::Server> server_;
    std::unique_ptr<BrowserWindow> browserWindow_;
    Error runError_;

    std::mutex queueMu_;
    std::deque<std::function<void()>> queue_;
    bool wakePending_ = false;
    bool queueClosed_ = false;
    HWND queueWindow_ = nullptr;  // under queueMu_: where wake-ups go
};

}  // namespace kelvo::shell::webview2
