#include "shell/webview2/webview2_shell.h"

#include <windows.h>
#include <dwmapi.h>
#include <shlwapi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "platform/win32/wide.h"
#include "shell/bridge_scripts.h"
#include "shell/browser_window.h"
#include "shell/call_runner.h"
#include "shell/event_hub.h"
#include "shell/folder_dialog.h"
#include "shell/webview2/com_object.h"
#include "shell/webview2/runtime.h"

namespace kelvo::shell::webview2 {

namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

constexpr UINT kTaskMessage = WM_APP + 1;
constexpr UINT_PTR kCreationTimer = 1;
// DWMWA_USE_IMMERSIVE_DARK_MODE; Windows 10 before 20H1 knew it as 19.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeBefore20H1 = 19;
constexpr abi::MoveFocusReason kMoveFocusProgrammatic{0};

std::string TakeString(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = Narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

LPWSTR CoTaskString(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return out;
}

std::string HResultText(HRESULT result) { return fmt::format("HRESULT {:#010x}", static_cast<uint32_t>(result)); }

// The options object handed to the runtime with the environment request. The runtime refuses a missing
// target version, so it names the runtime that was found.
class EnvironmentOptions final : public abi::ICoreWebView2EnvironmentOptions {
public:
    explicit EnvironmentOptions(std::wstring targetVersion) : targetVersion_(std::move(targetVersion)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (abi::SameIid(riid, kIidIUnknown) || abi::SameIid(riid, kIid)) {
            *object = static_cast<abi::ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return Give(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return Give(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return Give(targetVersion_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    static HRESULT Give(std::wstring_view text, LPWSTR* value) {
        if (value == nullptr) return E_POINTER;
        *value = CoTaskString(text);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    std::atomic<ULONG> references_{1};
    std::wstring targetVersion_;
};

struct FolderRequest {
    bool done = false;
    Result<std::string> result = std::string();
};

class WebView2Shell final : public Host {
public:
    WebView2Shell(Application& app, const RunOptions& options, const Limits& limits)
        : app_(app), options_(options), limits_(limits) {}
    // A runtime that answers after the run gave up on it (the creation time limit) finds the shell gone.
    ~WebView2Shell() { *alive_ = false; }

    Error Run();

    void Emit(std::string_view event, const PageJson& payload) override { events_.Publish(event, payload); }

    void Quit() override {
        quitRequested_ = true;
        postToWindow([this] {
            if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
        });
    }

    void UnminimiseWindow() override {
        postToWindow([this] {
            if (window_ != nullptr && ::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
        });
    }

    void ShowWindow() override {
        postToWindow([this] {
            if (window_ == nullptr) return;
            ::ShowWindow(window_, SW_SHOW);
            ::SetForegroundWindow(window_);
        });
    }

    // The system's folder dialog, run on the calling worker thread, owned by no window so that the
    // window's thread never waits for it.
    Result<std::string> SelectFolder(std::string_view title, std::string_view startFolder) override {
        return ShowFolderDialog(title, startFolder);
    }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void endCreation(Error err);

    Error createWindow();
    Error createWebView(abi::CreateEnvironmentInternal create, const Runtime& runtime, const std::string& profile);
    void onController(HRESULT result, abi::ICoreWebView2Controller* controller);
    Error configureWebView();
    void resizeWebView();
    int scaled(int pixels) const;
    void teardown();

    // Runs task on the window's thread after every task posted before it. False once the window is gone.
    bool postToWindow(std::function<void()> task);
    void drainTasks();

    void flushEvents();
    void deliver(const std::string& json);
    HRESULT onWebMessage(abi::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT onResourceRequested(abi::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT onNavigationStarting(abi::ICoreWebView2NavigationStartingEventArgs* args);
    void startCall(uint64_t id, const std::string& method, nlohmann::json args);

    Application& app_;
    const RunOptions& options_;
    const Limits limits_;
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
    ComPtr<abi::ICoreWebView2Environment> environment_;
    ComPtr<abi::ICoreWebView2Controller> controller_;
    ComPtr<abi::ICoreWebView2> webview_;
    bool creating_ = false;
    Error creationError_;
    std::shared_ptr<EventHub::Subscription> subscription_;
    uint64_t pageGeneration_ = 0;

    std::mutex queueMu_;
    std::deque<std::function<void()>> queue_;
    bool wakePending_ = false;
    bool queueClosed_ = false;
    HWND queueWindow_ = nullptr;  // under queueMu_: where wake-ups go
};

bool WebView2Shell::postToWindow(std::function<void()> task) {
    std::lock_guard lock(queueMu_);
    if (queueClosed_) return false;
    queue_.push_back(std::move(task));
    if (!wakePending_ && queueWindow_ != nullptr) wakePending_ = ::PostMessageW(queueWindow_, kTaskMessage, 0, 0) != 0;
    return true;
}

void WebView2Shell::drainTasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(queueMu_);
            if (queue_.empty()) {
                wakePending_ = false;
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

int WebView2Shell::scaled(int pixels) const {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = getDpi != nullptr && window_ != nullptr ? getDpi(window_) : 96;
    if (dpi == 0) dpi = 96;
    return ::MulDiv(pixels, static_cast<int>(dpi), 96);
}

LRESULT CALLBACK WebView2Shell::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<WebView2Shell*>(created->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebView2Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
}

LRESULT WebView2Shell::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case kTaskMessage:
            drainTasks();
            return 0;
        case WM_GETMINMAXINFO: {
            // The minimum is for the page's area; the frame comes on top.
            RECT frame{0, 0, scaled(options_.window.minWidth), scaled(options_.window.minHeight)};
            ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE)));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            if (options_.window.minWidth > 0) info->ptMinTrackSize.x = frame.right - frame.left;
            if (options_.window.minHeight > 0) info->ptMinTrackSize.y = frame.bottom - frame.top;
            return 0;
        }
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            resizeWebView();
            return 0;
        case WM_SETFOCUS:
            // The keyboard belongs to the page: the web view is a window of the runtime's own.
            if (controller_) controller_->MoveFocus(kMoveFocusProgrammatic);
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            break;
        case WM_TIMER:
            if (wparam == kCreationTimer && creating_) {
                ::KillTimer(window_, kCreationTimer);
                endCreation(RuntimeUnavailable(
                    fmt::format("the web view was not created within {} ms", limits_.creation.count())));
                return 0;
            }
            break;
        case WM_CLOSE:
            ::DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // The web view goes before its parent window.
            if (controller_) controller_->Close();
            ::PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            window_ = nullptr;
            {
                std::lock_guard lock(queueMu_);
                queueWindow_ = nullptr;
            }
            break;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Ends the creation loop of createWebView; it checks after each message, the posted one wakes it.
void WebView2Shell::endCreation(Error err) {
    creating_ = false;
    creationError_ = std::move(err);
    if (window_ != nullptr) ::PostMessageW(window_, WM_NULL, 0, 0);
}

Error WebView2Shell::createWindow() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const Colour& colour = options_.window.background;
    background_ = ::CreateSolidBrush(RGB(colour.red, colour.green, colour.blue));
    bigIcon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WebView2Shell::WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    windowClass.hbrBackground = background_;
    windowClass.hIcon = bigIcon_;
    windowClass.hIconSm = smallIcon_;
    windowClass.lpszClassName = kWindowClass;
    // A second run in one process (the tests) finds the class registered already.
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return errors::Wrap(platform::win32::SystemError(::GetLastError()), "register the window class: %w");

    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!options_.window.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    HWND window = ::CreateWindowExW(0, kWindowClass, Widen(options_.window.title).c_str(), style, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (window == nullptr)
        return errors::Wrap(platform::win32::SystemError(::GetLastError()), "create the window: %w");
    // The class is shared by every run; these belong to this window.
    ::SetClassLongPtrW(window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(background_));
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    if (options_.window.darkTheme) {
        BOOL dark = TRUE;
        if (FAILED(::DwmSetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof dark)))
            ::DwmSetWindowAttribute(window, kDarkModeAttributeBefore20H1, &dark, sizeof dark);
    }
    // The page gets width x height; the frame comes on top, at the window's own DPI.
    RECT frame{0, 0, scaled(options_.window.width), scaled(options_.window.height)};
    ::AdjustWindowRectEx(&frame, style, FALSE, 0);
    ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    {
        std::lock_guard lock(queueMu_);
        queueWindow_ = window;
        if (!queue_.empty() && !wakePending_) wakePending_ = ::PostMessageW(window, kTaskMessage, 0, 0) != 0;
    }
    return {};
}

// Asks the runtime for the environment and then the controller, pumping the window's messages until
// both exist or one fails. The runtime answers on this thread, through the message loop.
Error WebView2Shell::createWebView(abi::CreateEnvironmentInternal create, const Runtime& runtime,
                                   const std::string& profile) {
    creating_ = true;
    ::SetTimer(window_, kCreationTimer, static_cast<UINT>(limits_.creation.count()), nullptr);
    ComPtr<abi::ICoreWebView2EnvironmentOptions> environmentOptions;
    *environmentOptions.Put() = new EnvironmentOptions(Widen(runtime.version));
    auto environmentDone = EnvironmentCompleted::Make([this, alive = alive_](HRESULT result,
                                                                            abi::ICoreWebView2Environment* environment) {
        if (!*alive || !creating_) return S_OK;
        if (FAILED(result) || environment == nullptr) {
            endCreation(RuntimeUnavailable("the runtime could not create its environment: " + HResultText(result)));
            return S_OK;
        }
        environment_ = ComPtr<abi::ICoreWebView2Environment>::Retain(environment);
        auto controllerDone = ControllerCompleted::Make([this, alive](HRESULT result, abi::ICoreWebView2Controller* controller) {
            if (*alive) {
                onController(result, controller);
            } else if (controller != nullptr) {
                controller->Close();
            }
            return S_OK;
        });
        HRESULT started = environment_->CreateCoreWebView2Controller(window_, controllerDone.Get());
        if (FAILED(started))
            endCreation(RuntimeUnavailable("the runtime could not start the web view: " + HResultText(started)));
        return S_OK;
    });
    std::wstring folder = Widen(profile);
    HRESULT started = create(true, 0, folder.c_str(), environmentOptions.Get(), environmentDone.Get());
    if (FAILED(started)) {
        ::KillTimer(window_, kCreationTimer);
        creating_ = false;
        return RuntimeUnavailable("the runtime refused to create its environment: " + HResultText(started));
    }
    MSG message;
    while (creating_ && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    if (window_ != nullptr) ::KillTimer(window_, kCreationTimer);
    if (creationError_) return creationError_;
    if (!webview_) return RuntimeUnavailable("the window was closed before the web view was ready");
    return {};
}

void WebView2Shell::onController(HRESULT result, abi::ICoreWebView2Controller* controller) {
    if (!creating_) {
        // Too late: the run has given up on this web view.
        if (controller != nullptr) controller->Close();
        return;
    }
    if (FAILED(result) || controller == nullptr)
        return endCreation(RuntimeUnavailable("the runtime could not create the web view: " + HResultText(result)));
    controller_ = ComPtr<abi::ICoreWebView2Controller>::Retain(controller);
    Error err = configureWebView();
    if (err) {
        controller_->Close();
        controller_.Reset();
        webview_.Reset();
    }
    endCreation(err ? RuntimeUnavailable(err.Message()) : Error());
}

Error WebView2Shell::configureWebView() {
    HRESULT result = controller_->get_CoreWebView2(webview_.Put());
    if (FAILED(result) || !webview_) return errors::New("the controller has no web view: " + HResultText(result));
    const Colour& colour = options_.window.background;
    if (auto controller2 = controller_.As<abi::ICoreWebView2Controller2>())
        controller2->put_DefaultBackgroundColor(abi::Color{colour.alpha, colour.red, colour.green, colour.blue});

    ComPtr<abi::ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.Put())) && settings) {
        // The page is ours and complete: nothing of the browser's own chrome or tools is offered.
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
    }
    abi::EventRegistrationToken token{};
    std::wstring filter = Widen(kOrigin) + L"*";
    result = webview_->AddWebResourceRequestedFilter(filter.c_str(), abi::kWebResourceContextAll);
    if (FAILED(result)) return errors::New("add the page's resource filter: " + HResultText(result));
    auto resources = WebResourceRequested::Make(
        [this](abi::ICoreWebView2*, abi::ICoreWebView2WebResourceRequestedEventArgs* args) { return onResourceRequested(args); });
    result = webview_->add_WebResourceRequested(resources.Get(), &token);
    if (FAILED(result)) return errors::New("add the page's resource handler: " + HResultText(result));
    auto messages = WebMessageReceived::Make(
        [this](abi::ICoreWebView2*, abi::ICoreWebView2WebMessageReceivedEventArgs* args) { return onWebMessage(args); });
    result = webview_->add_WebMessageReceived(messages.Get(), &token);
    if (FAILED(result)) return errors::New("add the web message handler: " + HResultText(result));
    auto navigation = NavigationStarting::Make(
        [this](abi::ICoreWebView2*, abi::ICoreWebView2NavigationStartingEventArgs* args) { return onNavigationStarting(args); });
    result = webview_->add_NavigationStarting(navigation.Get(), &token);
    if (FAILED(result)) return errors::New("add the navigation check: " + HResultText(result));
    // No second browser window: a window the page asks for is not opened at all, so nothing outside the
    // checks above ever shows up as part of the client.
    auto popups = NewWindowRequested::Make([](abi::ICoreWebView2*, abi::ICoreWebView2NewWindowRequestedEventArgs* args) {
        return args->put_Handled(TRUE);
    });
    result = webview_->add_NewWindowRequested(popups.Get(), &token);
    if (FAILED(result)) return errors::New("add the new window check: " + HResultText(result));
    // A page whose renderer died or hangs would stay blank or frozen: it is loaded again, and the bridge
    // subscribes afresh and gets the latest snapshot.
    auto failures = ProcessFailed::Make([](abi::ICoreWebView2* sender, abi::ICoreWebView2ProcessFailedEventArgs* args) {
        abi::ProcessFailedKind kind = abi::kBrowserProcessExited;
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
            (kind == abi::kRenderProcessExited || kind == abi::kRenderProcessUnresponsive))
            sender->Reload();
        return S_OK;
    });
    result = webview_->add_ProcessFailed(failures.Get(), &token);
    if (FAILED(result)) return errors::New("add the page process watch: " + HResultText(result));
    resizeWebView();
    controller_->put_IsVisible(TRUE);
    return {};
}

void WebView2Shell::resizeWebView() {
    if (!controller_ || window_ == nullptr) return;
    RECT bounds;
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

// Serves the embedded page files and this shell's bridge script; everything else under the origin is
// not found.
HRESULT WebView2Shell::onResourceRequested(abi::ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<abi::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.Put())) || !request) return S_OK;
    LPWSTR rawUri = nullptr;
    if (FAILED(request->get_Uri(&rawUri))) return S_OK;
    std::string uri = TakeString(rawUri);
    if (!uri.starts_with(kOrigin)) return S_OK;
    std::string_view path = std::string_view(uri).substr(kOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";

    std::string_view contentType;
    std::string_view bytes;
    bool found = false;
    if (path == kBridgeFileName) {
        auto script = bridge::Scripts().find("webview2.js");
        if (script != bridge::Scripts().end()) {
            contentType = "text/javascript; charset=utf-8";
            bytes = script->second.bytes;
            found = true;
        }
    } else if (options_.assets != nullptr) {
        auto asset = options_.assets->find(path);
        if (asset != options_.assets->end()) {
            contentType = asset->second.contentType;
            bytes = asset->second.bytes;
            found = true;
        }
    }
    ComPtr<abi::ICoreWebView2WebResourceResponse> response;
    if (found) {
        ComPtr<IStream> stream;
        *stream.Put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
        if (!stream) return E_OUTOFMEMORY;
        std::wstring headers = Widen(fmt::format("Content-Type: {}\r\nCache-Control: no-store", contentType));
        environment_->CreateWebResourceResponse(stream.Get(), 200, L"OK", headers.c_str(), response.Put());
    } else {
        environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain", response.Put());
    }
    if (response) args->put_Response(response.Get());
    return S_OK;
}

// The window shows our page and nothing else.
HRESULT WebView2Shell::onNavigationStarting(abi::ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR rawUri = nullptr;
    std::string uri = SUCCEEDED(args->get_Uri(&rawUri)) ? TakeString(rawUri) : std::string();
    if (!uri.starts_with(kOrigin)) args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT WebView2Shell::onWebMessage(abi::ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only our own page may reach the application.
    LPWSTR rawSource = nullptr;
    std::string source = SUCCEEDED(args->get_Source(&rawSource)) ? TakeString(rawSource) : std::string();
    if (!source.starts_with(kOrigin)) return S_OK;
    LPWSTR rawText = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&rawText))) return S_OK;
    std::string text = TakeString(rawText);
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return S_OK;
    std::string kind = message.value("kind", "");
    if (kind == "subscribe") {
        ++pageGeneration_;
        if (subscription_) subscription_->Close();
        subscription_ = events_.Subscribe([this] { postToWindow([this] { flushEvents(); }); });
        return S_OK;
    }
    if (kind != "call") return S_OK;
    auto id = message.find("id");
    auto method = message.find("method");
    if (id == message.end() || !id->is_number_unsigned() || method == message.end() || !method->is_string()) return S_OK;
    auto callArgs = message.find("args");
    startCall(id->get<uint64_t>(), method->get<std::string>(),
              callArgs != message.end() ? *callArgs : nlohmann::json::array());
    return S_OK;
}

void WebView2Shell::startCall(uint64_t id, const std::string& method, nlohmann::json args) {
    uint64_t generation = pageGeneration_;
    auto reply = [this, id, generation](PageJson outcome) {
        if (generation != pageGeneration_) return;
        outcome["kind"] = "reply";
        outcome["id"] = id;
        deliver(ToJsonText(outcome));
    };
    auto binding = bindings_.find(method);
    if (binding == bindings_.end()) return reply({{"error", fmt::format("unknown method {}", method)}});
    if (!args.is_array()) return reply({{"error", "the arguments must be a JSON array"}});
    const BoundMethod* bound = &binding->second;
    bool started = calls_.Start([this, bound, args = std::move(args), reply] {
        PageJson outcome = InvokeBound(*bound, args);
        postToWindow([reply, outcome = std::move(outcome)] { reply(outcome); });
    });
    if (!started) reply({{"error", "the application is not accepting calls"}});
}

void WebView2Shell::deliver(const std::string& json) {
    if (!webview_) return;
    webview_->PostWebMessageAsJson(Widen(json).c_str());
}

void WebView2Shell::flushEvents() {
    if (!subscription_) return;
    for (const EventMessage& event : subscription_->Take())
        deliver(fmt::format(R"({{"kind":"event","name":{},"payload":{}}})", ToJsonText(event.name), event.json));
}

void WebView2Shell::teardown() {
    calls_.Close();
    {
        std::lock_guard lock(queueMu_);
        queueClosed_ = true;
        queue_.clear();
    }
    if (subscription_) subscription_->Close();
    subscription_.reset();
    if (window_ != nullptr) ::DestroyWindow(window_);
    // Lets the runtime finish what closing the web view started.
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
    if (background_ != nullptr) ::DeleteObject(background_);
    if (bigIcon_ != nullptr) ::DestroyIcon(bigIcon_);
    if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
    background_ = nullptr;
    bigIcon_ = smallIcon_ = nullptr;
}

Error WebView2Shell::Run() {
    Runtime runtime = TRY(FindRuntime());
    abi::CreateEnvironmentInternal create = TRY(LoadRuntime(runtime));
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return RuntimeUnavailable("the window's thread cannot host COM objects: " + HResultText(com));
    struct Uninitialise {
        ~Uninitialise() { ::CoUninitialize(); }
    } uninitialise;

    std::string profile;
    std::string temporaryProfile;
    {
        Result<std::string> prepared = PrepareProfileFolder(options_.profileFolder);
        if (!prepared) return RuntimeUnavailable(prepared.error().Message());
        profile = *prepared;
        if (options_.profileFolder.empty()) temporaryProfile = profile;
    }
    auto removeTemporary = [&] {
        if (!temporaryProfile.empty()) RemoveTemporaryProfile(temporaryProfile);
    };

    if (Error err = createWindow()) {
        teardown();
        removeTemporary();
        return RuntimeUnavailable(err.Message());
    }
    if (Error err = createWebView(create, runtime, profile)) {
        teardown();
        removeTemporary();
        return err;
    }

    auto [shellContext, cancelShell] = WithCancel(Context::Background());
    app_.Startup(shellContext, *this);
    bindings_ = app_.Bindings();
    std::wstring start = Widen(kOrigin) + L"index.html";
    webview_->Navigate(start.c_str());
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
    if (quitRequested_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    app_.Shutdown(shellContext);
    cancelShell();
    teardown();
    removeTemporary();
    return {};
}

}  // namespace

Error Run(Application& app, const RunOptions& options, const Limits& limits) {
    WebView2Shell shell(app, options, limits);
    return shell.Run();
}

}  // namespace kelvo::shell::webview2
