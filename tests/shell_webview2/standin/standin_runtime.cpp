// A stand-in for the WebView2 runtime's client DLL (EmbeddedBrowserWebView.dll), for the tests under
// Wine, which has no WebView2. It exports the environment factory the shell calls, implements the
// interfaces the shell declares, answers asynchronously through the caller's message loop as the real
// runtime does, and records everything it is asked. A test drives it as the page would through the
// export KelvoStandIn (one JSON command in, one JSON answer out), run on the window's thread.
//
// As the real runtime, it takes settings from the host process's environment (WEBVIEW2_* variables:
// extra browser arguments, user data folder, browser folder, channel), which override what the host
// asked for, and records the browser command line that would result. It reports an unresponsive
// renderer again and again while the page hangs, and after its browser process exits the web view,
// its controller and its environment are closed for good: their calls fail.
#include <windows.h>
#include <objidl.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/webview2/com_interfaces.h"

namespace {

namespace abi = kelvo::shell::webview2::abi;
using nlohmann::json;

constexpr GUID kIidIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr UINT kRunMessage = WM_APP + 7;

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

LPWSTR CoTaskString(std::string_view text) {
    std::wstring wide = Widen(text);
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    wide.copy(out, wide.size());
    out[wide.size()] = L'\0';
    return out;
}

std::mutex recordsMu;
std::vector<json> records;

void Record(json entry) {
    std::lock_guard lock(recordsMu);
    records.push_back(std::move(entry));
}

// One COM object implementing Interface (and, through Extra, the interfaces it derives from).
template <class Interface, class... Also>
class Object : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (abi::SameIid(riid, kIidIUnknown) || abi::SameIid(riid, Interface::kIid) ||
            (abi::SameIid(riid, Also::kIid) || ...)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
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

protected:
    virtual ~Object() = default;

private:
    std::atomic<ULONG> references_{1};
};

#define NOT_USED(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Whether a browser process (one per environment) still runs: shared by the environment and the web
// views it made.
using BrowserState = std::shared_ptr<bool>;
// What a closed web view answers, as the runtime's objects do once their browser process is gone.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The window thread's helper: runs work posted from the test thread or queued for later.
HWND helperWindow = nullptr;

LRESULT CALLBACK HelperProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunMessage) {
        auto* work = reinterpret_cast<std::function<void()>*>(lparam);
        (*work)();
        if (wparam == 0) delete work;  // posted work owns itself; sent work belongs to the sender
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// One helper per window thread: a test program may run several shells, each on a thread of its own.
void EnsureHelper() {
    if (helperWindow != nullptr && ::IsWindow(helperWindow) &&
        ::GetWindowThreadProcessId(helperWindow, nullptr) == ::GetCurrentThreadId())
        return;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = HelperProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KelvoStandInRuntime";
    ::RegisterClassW(&windowClass);
    helperWindow = ::CreateWindowExW(0, L"KelvoStandInRuntime", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     windowClass.hInstance, nullptr);
}

// Later on the window thread, through its message loop, as the runtime answers.
void Later(std::function<void()> work) {
    ::PostMessageW(helperWindow, kRunMessage, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

class Response final : public Object<abi::ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::string reason, std::string headers)
        : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {
        if (content_) content_->AddRef();
    }
    ~Response() override {
        if (content_) content_->Release();
    }
    json Describe() const {
        std::string body;
        if (content_) {
            LARGE_INTEGER zero{};
            content_->Seek(zero, STREAM_SEEK_SET, nullptr);
            char buffer[4096];
            ULONG read = 0;
            while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
        }
        return json{{"status", status_}, {"reason", reason_}, {"headers", headers_}, {"body", body}};
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = content_;
        if (content_) content_->AddRef();
        return S_OK;
    }
    NOT_USED(put_Content, IStream*)
    NOT_USED(get_Headers, abi::ICoreWebView2HttpResponseHeaders**)
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = status_;
        return S_OK;
    }
    NOT_USED(put_StatusCode, int)
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
        *reason = CoTaskString(reason_);
        return S_OK;
    }
    NOT_USED(put_ReasonPhrase, LPCWSTR)

private:
    IStream* content_;
    int status_;
    std::string reason_, headers_;
};

class Request final : public Object<abi::ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::string uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = CoTaskString(uri_);
        return S_OK;
    }
    NOT_USED(put_Uri, LPCWSTR)
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = CoTaskString("GET");
        return S_OK;
    }
    NOT_USED(put_Method, LPCWSTR)
    NOT_USED(get_Content, IStream**)
    NOT_USED(put_Content, IStream*)
    NOT_USED(get_Headers, abi::ICoreWebView2HttpRequestHeaders**)

private:
    std::string uri_;
};

class ResourceArgs final : public Object<abi::ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::string uri) : request_(new Request(std::move(uri))) {}
    ~ResourceArgs() override {
        request_->Release();
        if (response_) response_->Release();
    }
    Response* Answer() const { return static_cast<Response*>(response_); }
    HRESULT STDMETHODCALLTYPE get_Request(abi::ICoreWebView2WebResourceRequest** request) override {
        *request = request_;
        request_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(abi::ICoreWebView2WebResourceResponse** response) override {
        *response = response_;
        if (response_) response_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(abi::ICoreWebView2WebResourceResponse* response) override {
        if (response) response->AddRef();
        if (response_) response_->Release();
        response_ = response;
        return S_OK;
    }
    NOT_USED(GetDeferral, abi::ICoreWebView2Deferral**)
    HRESULT STDMETHODCALLTYPE get_ResourceContext(abi::WebResourceContext* context) override {
        *context = abi::kWebResourceContextAll;
        return S_OK;
    }

private:
    Request* request_;
    abi::ICoreWebView2WebResourceResponse* response_ = nullptr;
};

class MessageArgs final : public Object<abi::ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = CoTaskString(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
        *message = CoTaskString(json(text_).dump());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
        *message = CoTaskString(text_);
        return S_OK;
    }

private:
    std::string source_, text_;
};

class NavigationArgs final : public Object<abi::ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::string uri) : uri_(std::move(uri)) {}
    bool cancelled = false;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = CoTaskString(uri_);
        return S_OK;
    }
    NOT_USED(get_IsUserInitiated, BOOL*)
    NOT_USED(get_IsRedirected, BOOL*)
    NOT_USED(get_RequestHeaders, abi::ICoreWebView2HttpRequestHeaders**)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancelled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancelled = cancel != FALSE;
        return S_OK;
    }
    NOT_USED(get_NavigationId, UINT64*)

private:
    std::string uri_;
};

class NewWindowArgs final : public Object<abi::ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
    bool handled = false;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = CoTaskString(uri_);
        return S_OK;
    }
    NOT_USED(put_NewWindow, abi::ICoreWebView2*)
    NOT_USED(get_NewWindow, abi::ICoreWebView2**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        *value = handled;
        return S_OK;
    }
    NOT_USED(get_IsUserInitiated, BOOL*)
    NOT_USED(GetDeferral, abi::ICoreWebView2Deferral**)
    NOT_USED(get_WindowFeatures, abi::ICoreWebView2WindowFeatures**)

private:
    std::string uri_;
};

class ProcessFailedArgs final : public Object<abi::ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(int kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(abi::ProcessFailedKind* kind) override {
        *kind = static_cast<abi::ProcessFailedKind>(kind_);
        return S_OK;
    }

private:
    int kind_;
};

class Settings final : public Object<abi::ICoreWebView2Settings> {
public:
#define SETTING(name)                                                       \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {            \
        *value = TRUE;                                                      \
        return S_OK;                                                        \
    }                                                                       \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {             \
        Record({{"op", "setting"}, {"name", #name}, {"value", value != 0}}); \
        return S_OK;                                                        \
    }
    SETTING(IsScriptEnabled)
    SETTING(IsWebMessageEnabled)
    SETTING(AreDefaultScriptDialogsEnabled)
    SETTING(IsStatusBarEnabled)
    SETTING(AreDevToolsEnabled)
    SETTING(AreDefaultContextMenusEnabled)
    SETTING(AreHostObjectsAllowed)
    SETTING(IsZoomControlEnabled)
    SETTING(IsBuiltInErrorPageEnabled)
#undef SETTING
};

class WebView final : public Object<abi::ICoreWebView2> {
public:
    explicit WebView(BrowserState browser) : browser_(std::move(browser)) {}
    bool Alive() const { return *browser_; }
    const BrowserState& Browser() const { return browser_; }
    ~WebView() override {
        for (IUnknown* handler : handlers_) handler->Release();
    }

    json Request(const std::string& uri) {
        auto* args = new ResourceArgs(uri);
        for (auto* handler : resourceHandlers_) handler->Invoke(this, args);
        json answer = args->Answer() ? args->Answer()->Describe() : json{{"status", nullptr}};
        args->Release();
        return answer;
    }
    bool Navigation(const std::string& uri) {
        auto* args = new NavigationArgs(uri);
        for (auto* handler : navigationHandlers_) handler->Invoke(this, args);
        bool cancelled = args->cancelled;
        args->Release();
        return cancelled;
    }
    // True when the shell handled the request itself, so that the browser opens no window.
    bool NewWindow(const std::string& uri) {
        auto* args = new NewWindowArgs(uri);
        for (auto* handler : newWindowHandlers_) handler->Invoke(this, args);
        bool handled = args->handled;
        args->Release();
        return handled;
    }
    void ProcessFailure(int kind) {
        auto* args = new ProcessFailedArgs(kind);
        for (auto* handler : failureHandlers_) handler->Invoke(this, args);
        args->Release();
    }
    void Message(const std::string& source, const std::string& text) {
        auto* args = new MessageArgs(source, text);
        for (auto* handler : messageHandlers_) handler->Invoke(this, args);
        args->Release();
    }

    HRESULT STDMETHODCALLTYPE get_Settings(abi::ICoreWebView2Settings** settings) override {
        *settings = new Settings();
        return S_OK;
    }
    NOT_USED(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (!Alive()) return Closed("Navigate");
        std::string target = Narrow(uri);
        Record({{"op", "navigate"}, {"uri", target}});
        // The page load starts later, as the browser would start it.
        AddRef();
        Later([this, target] {
            if (!Navigation(target)) Record({{"op", "loaded"}, {"uri", target}, {"response", Request(target)}});
            Release();
        });
        return S_OK;
    }
    NOT_USED(NavigateToString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(abi::ICoreWebView2NavigationStartingEventHandler* handler,
                                                     abi::EventRegistrationToken* token) override {
        navigationHandlers_.push_back(Keep(handler));
        token->value = static_cast<int64_t>(handlers_.size());
        return S_OK;
    }
    NOT_USED(remove_NavigationStarting, abi::EventRegistrationToken)
    NOT_USED(add_ContentLoading, abi::ICoreWebView2ContentLoadingEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_ContentLoading, abi::EventRegistrationToken)
    NOT_USED(add_SourceChanged, abi::ICoreWebView2SourceChangedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_SourceChanged, abi::EventRegistrationToken)
    NOT_USED(add_HistoryChanged, abi::ICoreWebView2HistoryChangedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_HistoryChanged, abi::EventRegistrationToken)
    NOT_USED(add_NavigationCompleted, abi::ICoreWebView2NavigationCompletedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_NavigationCompleted, abi::EventRegistrationToken)
    NOT_USED(add_FrameNavigationStarting, abi::ICoreWebView2NavigationStartingEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_FrameNavigationStarting, abi::EventRegistrationToken)
    NOT_USED(add_FrameNavigationCompleted, abi::ICoreWebView2NavigationCompletedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_FrameNavigationCompleted, abi::EventRegistrationToken)
    NOT_USED(add_ScriptDialogOpening, abi::ICoreWebView2ScriptDialogOpeningEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_ScriptDialogOpening, abi::EventRegistrationToken)
    NOT_USED(add_PermissionRequested, abi::ICoreWebView2PermissionRequestedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_PermissionRequested, abi::EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(abi::ICoreWebView2ProcessFailedEventHandler* handler,
                                                abi::EventRegistrationToken* token) override {
        failureHandlers_.push_back(Keep(handler));
        token->value = static_cast<int64_t>(handlers_.size());
        return S_OK;
    }
    NOT_USED(remove_ProcessFailed, abi::EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, abi::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        Record({{"op", "script"}, {"script", Narrow(script)}});
        if (handler) handler->Invoke(S_OK, L"1");
        return S_OK;
    }
    NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    NOT_USED(ExecuteScript, LPCWSTR, abi::ICoreWebView2ExecuteScriptCompletedHandler*)
    NOT_USED(CapturePreview, abi::CapturePreviewImageFormat, IStream*, abi::ICoreWebView2CapturePreviewCompletedHandler*)
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (!Alive()) return Closed("Reload");
        Record({{"op", "reload"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        if (!Alive()) return Closed("PostWebMessageAsJson");
        std::string text = Narrow(message);
        json parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return E_INVALIDARG;  // the browser accepts JSON only
        Record({{"op", "post_json"}, {"message", parsed}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        Record({{"op", "post_string"}, {"message", Narrow(message)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(abi::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     abi::EventRegistrationToken* token) override {
        messageHandlers_.push_back(Keep(handler));
        token->value = static_cast<int64_t>(handlers_.size());
        return S_OK;
    }
    NOT_USED(remove_WebMessageReceived, abi::EventRegistrationToken)
    NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, abi::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    NOT_USED(get_BrowserProcessId, UINT32*)
    NOT_USED(get_CanGoBack, BOOL*)
    NOT_USED(get_CanGoForward, BOOL*)
    NOT_USED(GoBack)
    NOT_USED(GoForward)
    NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, abi::ICoreWebView2DevToolsProtocolEventReceiver**)
    NOT_USED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(abi::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     abi::EventRegistrationToken* token) override {
        newWindowHandlers_.push_back(Keep(handler));
        token->value = static_cast<int64_t>(handlers_.size());
        return S_OK;
    }
    NOT_USED(remove_NewWindowRequested, abi::EventRegistrationToken)
    NOT_USED(add_DocumentTitleChanged, abi::ICoreWebView2DocumentTitleChangedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_DocumentTitleChanged, abi::EventRegistrationToken)
    NOT_USED(get_DocumentTitle, LPWSTR*)
    NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
    NOT_USED(OpenDevToolsWindow)
    NOT_USED(add_ContainsFullScreenElementChanged, abi::ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
             abi::EventRegistrationToken*)
    NOT_USED(remove_ContainsFullScreenElementChanged, abi::EventRegistrationToken)
    NOT_USED(get_ContainsFullScreenElement, BOOL*)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(abi::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       abi::EventRegistrationToken* token) override {
        resourceHandlers_.push_back(Keep(handler));
        token->value = static_cast<int64_t>(handlers_.size());
        return S_OK;
    }
    NOT_USED(remove_WebResourceRequested, abi::EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, abi::WebResourceContext context) override {
        Record({{"op", "filter"}, {"uri", Narrow(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }
    NOT_USED(RemoveWebResourceRequestedFilter, LPCWSTR, abi::WebResourceContext)
    NOT_USED(add_WindowCloseRequested, abi::ICoreWebView2WindowCloseRequestedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_WindowCloseRequested, abi::EventRegistrationToken)

private:
    static HRESULT Closed(const char* method) {
        Record({{"op", "closed_call"}, {"method", method}});
        return kClosed;
    }
    template <class T>
    T* Keep(T* handler) {
        handler->AddRef();
        handlers_.push_back(handler);
        return handler;
    }
    std::vector<IUnknown*> handlers_;
    std::vector<abi::ICoreWebView2WebResourceRequestedEventHandler*> resourceHandlers_;
    std::vector<abi::ICoreWebView2WebMessageReceivedEventHandler*> messageHandlers_;
    std::vector<abi::ICoreWebView2NavigationStartingEventHandler*> navigationHandlers_;
    std::vector<abi::ICoreWebView2NewWindowRequestedEventHandler*> newWindowHandlers_;
    std::vector<abi::ICoreWebView2ProcessFailedEventHandler*> failureHandlers_;
    BrowserState browser_;
};

WebView* currentWebView = nullptr;  // window thread only

class Controller final : public Object<abi::ICoreWebView2Controller2, abi::ICoreWebView2Controller> {
public:
    Controller(HWND parent, BrowserState browser) : parent_(parent), webview_(new WebView(std::move(browser))) {
        currentWebView = webview_;
    }
    ~Controller() override {
        if (currentWebView == webview_) currentWebView = nullptr;
        webview_->Release();
    }
    NOT_USED(get_IsVisible, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        Record({{"op", "visible"}, {"value", visible != 0}});
        return S_OK;
    }
    NOT_USED(get_Bounds, RECT*)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        Record({{"op", "bounds"}, {"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top}});
        return S_OK;
    }
    NOT_USED(get_ZoomFactor, double*)
    NOT_USED(put_ZoomFactor, double)
    NOT_USED(add_ZoomFactorChanged, abi::ICoreWebView2ZoomFactorChangedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_ZoomFactorChanged, abi::EventRegistrationToken)
    NOT_USED(SetBoundsAndZoomFactor, RECT, double)
    HRESULT STDMETHODCALLTYPE MoveFocus(abi::MoveFocusReason reason) override {
        Record({{"op", "focus"}, {"reason", static_cast<int>(reason)}});
        return S_OK;
    }
    NOT_USED(add_MoveFocusRequested, abi::ICoreWebView2MoveFocusRequestedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_MoveFocusRequested, abi::EventRegistrationToken)
    NOT_USED(add_GotFocus, abi::ICoreWebView2FocusChangedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_GotFocus, abi::EventRegistrationToken)
    NOT_USED(add_LostFocus, abi::ICoreWebView2FocusChangedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_LostFocus, abi::EventRegistrationToken)
    NOT_USED(add_AcceleratorKeyPressed, abi::ICoreWebView2AcceleratorKeyPressedEventHandler*, abi::EventRegistrationToken*)
    NOT_USED(remove_AcceleratorKeyPressed, abi::EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        *parent = parent_;
        return S_OK;
    }
    NOT_USED(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        Record({{"op", "close"}, {"parent_alive", ::IsWindow(parent_) != FALSE}});
        if (currentWebView == webview_) currentWebView = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(abi::ICoreWebView2** webview) override {
        *webview = webview_;
        webview_->AddRef();
        return S_OK;
    }
    NOT_USED(get_DefaultBackgroundColor, abi::Color*)
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(abi::Color colour) override {
        Record({{"op", "background"}, {"a", colour.A}, {"r", colour.R}, {"g", colour.G}, {"b", colour.B}});
        return S_OK;
    }

private:
    HWND parent_;
    WebView* webview_;
};

class Environment final : public Object<abi::ICoreWebView2Environment> {
public:
    Environment() : browser_(std::make_shared<bool>(true)) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!*browser_) {
            Record({{"op", "closed_call"}, {"method", "CreateCoreWebView2Controller"}});
            return kClosed;
        }
        DWORD thread = ::GetWindowThreadProcessId(parent, nullptr);
        Record({{"op", "controller"}, {"parent_is_window", ::IsWindow(parent) != FALSE},
                {"parent_thread_is_caller", thread == ::GetCurrentThreadId()}});
        handler->AddRef();
        Later([parent, handler, browser = browser_] {
            auto* controller = new Controller(parent, browser);
            handler->Invoke(S_OK, controller);
            controller->Release();
            handler->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        abi::ICoreWebView2WebResourceResponse** response) override {
        *response = new Response(content, status, reason ? Narrow(reason) : "", headers ? Narrow(headers) : "");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        *version = CoTaskString("120.0.2210.91");
        return S_OK;
    }
    NOT_USED(add_NewBrowserVersionAvailable, abi::ICoreWebView2NewBrowserVersionAvailableEventHandler*,
             abi::EventRegistrationToken*)
    NOT_USED(remove_NewBrowserVersionAvailable, abi::EventRegistrationToken)

private:
    BrowserState browser_;
};

std::string Option(IUnknown* options, HRESULT (STDMETHODCALLTYPE abi::ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
    abi::ICoreWebView2EnvironmentOptions* typed = nullptr;
    if (options == nullptr ||
        FAILED(options->QueryInterface(abi::ICoreWebView2EnvironmentOptions::kIid, reinterpret_cast<void**>(&typed))))
        return "<no options>";
    LPWSTR value = nullptr;
    HRESULT result = (typed->*getter)(&value);
    typed->Release();
    if (FAILED(result) || value == nullptr) return "<null>";
    std::string out = Narrow(value);
    ::CoTaskMemFree(value);
    return out;
}

// The WEBVIEW2_* variables of this process's environment, by name.
json RuntimeOverrides() {
    json out = json::object();
    if (LPWCH block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            std::string text = Narrow(entry);
            size_t equals = text.find('=', 1);
            if (equals == std::string::npos) continue;
            std::string name = text.substr(0, equals);
            std::string upper = name;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (upper.starts_with("WEBVIEW2_")) out[upper] = text.substr(equals + 1);
        }
        ::FreeEnvironmentStringsW(block);
    }
    return out;
}

// The port a browser started with these arguments would open for remote debugging, or null.
json DebuggingPort(const std::string& arguments) {
    constexpr std::string_view kSwitch = "--remote-debugging-port=";
    size_t at = arguments.rfind(kSwitch);
    if (at == std::string::npos) return nullptr;
    return std::atoi(arguments.c_str() + at + kSwitch.size());
}

bool IsVersion(const std::string& text) {
    int parts = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && digits > 0) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return digits > 0 && parts == 3;
}

// Runs one test command on the window thread.
json RunCommand(const json& command) {
    std::string op = command.value("op", "");
    if (op == "records") {
        std::lock_guard lock(recordsMu);
        return json{{"records", records}};
    }
    if (currentWebView == nullptr) return json{{"error", "no web view"}};
    if (op == "request") return currentWebView->Request(command.value("uri", ""));
    if (op == "navigate") return json{{"cancelled", currentWebView->Navigation(command.value("uri", ""))}};
    if (op == "process_failed") {
        // The runtime repeats its report while a renderer stays unresponsive.
        for (int i = 0; i < command.value("repeat", 1); ++i) currentWebView->ProcessFailure(command.value("kind", 0));
        return json::object();
    }
    if (op == "browser_exit") {
        // The browser process is gone: everything of its environment is closed, then the host is told.
        *currentWebView->Browser() = false;
        Record({{"op", "browser_exited"}});
        currentWebView->ProcessFailure(0);
        return json::object();
    }
    if (op == "new_window") return json{{"handled", currentWebView->NewWindow(command.value("uri", ""))}};
    if (op == "message") {
        currentWebView->Message(command.value("source", ""), command.value("text", ""));
        return json::object();
    }
    return json{{"error", "unknown command " + op}};
}

std::string lastAnswer;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool customLoader, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    EnsureHelper();
    // What the browser process would be started with: the host's options, overridden by the
    // environment the host process hands down, as the runtime reads it.
    json overrides = RuntimeOverrides();
    std::string arguments = Option(options, &abi::ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
    if (overrides.contains("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"))
        arguments += " " + overrides["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"].get<std::string>();
    std::string folder = userDataFolder ? Narrow(userDataFolder) : "";
    if (overrides.contains("WEBVIEW2_USER_DATA_FOLDER")) folder = overrides["WEBVIEW2_USER_DATA_FOLDER"];
    std::string target = Option(options, &abi::ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
    Record({{"op", "environment"},
            {"custom_loader", customLoader},
            {"runtime_type", runtimeType},
            {"user_data_folder", folder},
            {"target_version", target},
            {"browser_arguments", arguments},
            {"remote_debugging_port", DebuggingPort(arguments)},
            {"runtime_environment", overrides}});
    // The runtime refuses options without a plausible target version.
    if (target != "<no options>" && !IsVersion(target)) return E_INVALIDARG;
    if (handler == nullptr) return E_POINTER;
    // A test can make the browser process fail to start: the handler then gets that result.
    HRESULT outcome = S_OK;
    wchar_t forced[32];
    if (DWORD length = ::GetEnvironmentVariableW(L"KELVO_STANDIN_ENVIRONMENT_RESULT", forced, 32); length > 0 && length < 32)
        outcome = static_cast<HRESULT>(std::wcstoul(forced, nullptr, 16));
    // ... or answer late (milliseconds).
    UINT delay = 0;
    if (DWORD length = ::GetEnvironmentVariableW(L"KELVO_STANDIN_ENVIRONMENT_DELAY_MS", forced, 32); length > 0 && length < 32)
        delay = static_cast<UINT>(std::wcstoul(forced, nullptr, 10));
    handler->AddRef();
    auto answer = [handler, outcome] {
        auto* environment = SUCCEEDED(outcome) ? new Environment() : nullptr;
        handler->Invoke(outcome, environment);
        Record({{"op", "environment_answered"}});
        if (environment) environment->Release();
        handler->Release();
    };
    if (delay == 0) {
        Later(answer);
    } else {
        // A thread's timer answers through the same message loop, as a slow browser start would.
        static std::function<void()> delayed;
        delayed = answer;
        ::SetTimer(helperWindow, 1, delay, [](HWND window, UINT, UINT_PTR id, DWORD) {
            ::KillTimer(window, id);
            delayed();
        });
    }
    return S_OK;
}

// A JSON command in, a JSON answer out (valid until the next call). Commands other than "records" run
// on the window thread while its message loop waits for messages.
extern "C" __declspec(dllexport) const char* KelvoStandIn(const char* commandText) {
    json command = json::parse(commandText ? commandText : "", nullptr, false);
    json answer;
    if (command.value("op", "") == "records" || helperWindow == nullptr) {
        answer = RunCommand(command);
    } else {
        std::function<void()> work = [&] { answer = RunCommand(command); };
        ::SendMessageW(helperWindow, kRunMessage, 1, reinterpret_cast<LPARAM>(&work));
    }
    lastAnswer = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    return lastAnswer.c_str();
}
