// The WebView2 shell's web view: the runtime's environment (in our profile folder, with options of our
// own and nothing inherited from the environment), its controller in our window, and the settings and
// handlers that make it show our page and nothing else.
#include <windows.h>

#include <fmt/format.h>

#include "platform/win32/wide.h"
#include "shell/webview2/shell_window.h"

namespace kelvo::shell::webview2 {

namespace {

using platform::win32::Widen;

// The options object handed to the runtime with the environment request. Every value is ours: no extra
// browser arguments, the runtime's own language. The target version is the oldest runtime this shell
// supports: the runtime refuses a missing one, and a newer runtime is compatible with it.
class EnvironmentOptions final : public abi::ICoreWebView2EnvironmentOptions {
public:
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
        return Give(Widen(kMinimumRuntimeVersion), value);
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
};

}  // namespace

void WebView2Shell::startCreation(std::function<void(Error)> done) {
    uint64_t attempt = ++creationAttempt_;
    creating_ = true;
    creationDone_ = std::move(done);
    ::SetTimer(window_, kCreationTimer, static_cast<UINT>(limits_.creation.count()), nullptr);
    // An answer to an attempt the shell has given up on (timed out, or the shell is gone) is dropped.
    auto current = [this, alive = alive_, attempt] { return *alive && creating_ && attempt == creationAttempt_; };
    ComPtr<abi::ICoreWebView2EnvironmentOptions> environmentOptions;
    *environmentOptions.Put() = new EnvironmentOptions();
    auto environmentDone = EnvironmentCompleted::Make([this, current](HRESULT result,
                                                                      abi::ICoreWebView2Environment* environment) {
        if (!current()) return S_OK;
        if (FAILED(result) || environment == nullptr) {
            endCreation(RuntimeUnavailable("the runtime could not create its environment: " + HResultText(result)));
            return S_OK;
        }
        environment_ = ComPtr<abi::ICoreWebView2Environment>::Retain(environment);
        auto controllerDone = ControllerCompleted::Make([this, current](HRESULT result, abi::ICoreWebView2Controller* controller) {
            if (current()) {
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
    std::wstring folder = Widen(profile_);
    HRESULT started = create_(true, 0, folder.c_str(), environmentOptions.Get(), environmentDone.Get());
    if (FAILED(started)) endCreation(RuntimeUnavailable("the runtime refused to create its environment: " + HResultText(started)));
}

// Ends the attempt; the first web view's loop checks after each message, the posted one wakes it.
void WebView2Shell::endCreation(Error err) {
    if (!creating_) return;
    creating_ = false;
    if (window_ != nullptr) {
        ::KillTimer(window_, kCreationTimer);
        ::PostMessageW(window_, WM_NULL, 0, 0);
    }
    if (auto done = std::exchange(creationDone_, nullptr)) done(std::move(err));
}

Error WebView2Shell::createFirstWebView() {
    std::optional<Error> outcome;
    startCreation([&outcome](Error err) { outcome = std::move(err); });
    MSG message;
    while (!outcome && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    if (!outcome) {
        // The window was closed (its loop ended) while the runtime was still at work.
        creationDone_ = nullptr;
        creating_ = false;
        if (window_ != nullptr) ::KillTimer(window_, kCreationTimer);
        return RuntimeUnavailable("the window was closed before the web view was ready");
    }
    if (*outcome) return *outcome;
    if (!webview_) return RuntimeUnavailable("the window was closed before the web view was ready");
    return {};
}

void WebView2Shell::onController(HRESULT result, abi::ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr)
        return endCreation(RuntimeUnavailable("the runtime could not create the web view: " + HResultText(result)));
    controller_ = ComPtr<abi::ICoreWebView2Controller>::Retain(controller);
    Error err = configureWebView();
    if (err) dropWebView();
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
    auto failures = ProcessFailed::Make(
        [this](abi::ICoreWebView2* sender, abi::ICoreWebView2ProcessFailedEventArgs* args) { return onProcessFailed(sender, args); });
    result = webview_->add_ProcessFailed(failures.Get(), &token);
    if (FAILED(result)) return errors::New("add the page process watch: " + HResultText(result));
    resizeWebView();
    controller_->put_IsVisible(TRUE);
    return {};
}

void WebView2Shell::navigateToPage() {
    if (!webview_) return;
    std::wstring start = Widen(kOrigin) + L"index.html";
    webview_->Navigate(start.c_str());
}

void WebView2Shell::dropWebView() {
    // The page's subscription ends with it; a new page subscribes afresh.
    if (subscription_) subscription_->Close();
    subscription_.reset();
    ++pageGeneration_;
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
}

}  // namespace kelvo::shell::webview2
