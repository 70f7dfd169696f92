// The WebView2 shell's window: the Win32 window that hosts the web view, the queue that brings work of
// other threads onto its thread, and the run from the runtime's discovery to the window's end.
#include <windows.h>
#include <dwmapi.h>

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/win32/wide.h"
#include "shell/folder_dialog.h"
#include "shell/webview2/runtime_overrides.h"
#include "shell/webview2/shell_window.h"

namespace kelvo::shell::webview2 {

namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

constexpr UINT kTaskMessage = WM_APP + 1;
// DWMWA_USE_IMMERSIVE_DARK_MODE; Windows 10 before 20H1 knew it as 19.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeBefore20H1 = 19;
constexpr abi::MoveFocusReason kMoveFocusProgrammatic{0};

}  // namespace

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

void WebView2Shell::Quit() {
    quitRequested_ = true;
    postToWindow([this] {
        if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    });
}

// Once the page is in the browser window the hidden window stays hidden: it would show an empty frame.
void WebView2Shell::UnminimiseWindow() {
    postToWindow([this] {
        if (window_ != nullptr && !server_ && ::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
    });
}

void WebView2Shell::ShowWindow() {
    postToWindow([this] {
        if (window_ == nullptr || server_) return;
        ::ShowWindow(window_, SW_SHOW);
        ::SetForegroundWindow(window_);
    });
}

// The system's folder dialog, run on the calling worker thread, owned by no window so that the window's
// thread never waits for it.
Result<std::string> WebView2Shell::SelectFolder(std::string_view title, std::string_view startFolder) {
    return ShowFolderDialog(title, startFolder);
}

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
            if (wparam == kCreationTimer) {
                ::KillTimer(window_, kCreationTimer);
                if (creating_)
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

void WebView2Shell::resizeWebView() {
    if (!controller_ || window_ == nullptr) return;
    RECT bounds;
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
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
    if (browserWindow_) browserWindow_->Close();
    browserWindow_.reset();
    if (server_) {
        server_->Stop();
        if (!browser_.urlFile.empty()) RemoveUrlFile(browser_.urlFile, server_->PageUrl());
    }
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
    // Before anything of the runtime runs, so that neither it nor its browser process sees them.
    RemoveRuntimeOverrides();
    // A process whose rights are unknown is taken for elevated: it then uses only the computer's runtime.
    Runtime runtime = TRY(FindRuntime(ScopeFor(platform::process::IsElevated().value_or(true))));
    create_ = TRY(LoadRuntime(runtime));
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return RuntimeUnavailable("the window's thread cannot host COM objects: " + HResultText(com));
    struct Uninitialise {
        ~Uninitialise() { ::CoUninitialize(); }
    } uninitialise;

    std::string temporaryProfile;
    {
        Result<std::string> prepared = PrepareProfileFolder(options_.profileFolder);
        if (!prepared) return RuntimeUnavailable(prepared.error().Message());
        profile_ = *prepared;
        if (options_.profileFolder.empty()) temporaryProfile = profile_;
    }
    auto removeTemporary = [&] {
        if (!temporaryProfile.empty()) RemoveTemporaryProfile(temporaryProfile);
    };

    if (Error err = createWindow()) {
        teardown();
        removeTemporary();
        return RuntimeUnavailable(err.Message());
    }
    if (Error err = createFirstWebView()) {
        teardown();
        removeTemporary();
        return err;
    }

    auto [shellContext, cancelShell] = WithCancel(Context::Background());
    app_.Startup(shellContext, *this);
    bindings_ = app_.Bindings();
    navigateToPage();
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
    if (quitRequested_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The browser window goes first, so that its profile is free when the clean-up process runs.
    if (browserWindow_) browserWindow_->Close();
    app_.Shutdown(shellContext);
    cancelShell();
    teardown();
    removeTemporary();
    return runError_;
}

Error Run(Application& app, const RunOptions& options, const Limits& limits, const web::Options& browser,
          const logsafe::Logger& log) {
    WebView2Shell shell(app, options, limits, browser, log);
    return shell.Run();
}

}  // namespace kelvo::shell::webview2
