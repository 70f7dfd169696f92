// The desktop shell's own ShellExecute, reached from the desktop window's shell view: the classic way
// for an elevated program to start something as the signed-in user.
#include "platform/desktop_shell.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/win32/detached_thread.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::desktop {

namespace {

// Declared here: MinGW's import libraries do not carry every one of them.
constexpr CLSID kShellWindows = {0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
constexpr IID kIShellWindows = {0x85CB6900, 0x4D95, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
constexpr IID kIServiceProvider = {0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
constexpr GUID kSIDTopLevelBrowser = {0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};
constexpr IID kIShellBrowser = {0x000214E2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIShellFolderViewDual = {0xE7A1AF80, 0x4D96, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
constexpr IID kIShellDispatch2 = {0xA4C6892C, 0x3BA9, 0x11D2, {0x9D, 0xEA, 0x00, 0xC0, 0x4F, 0xB1, 0x61, 0x62}};

constexpr auto kAnswerTimeout = std::chrono::seconds(20);

// Releases its interface on every path out.
template <typename T>
class Ref {
public:
    Ref() = default;
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

HRESULT ShellExecuteOnDesktop(const std::wstring& address) {
    Ref<IShellWindows> windows;
    HRESULT hr = ::CoCreateInstance(kShellWindows, nullptr, CLSCTX_LOCAL_SERVER, kIShellWindows, windows.OutVoid());
    if (FAILED(hr)) return hr;
    VARIANT location;
    ::VariantInit(&location);
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT empty;
    ::VariantInit(&empty);
    long window = 0;
    Ref<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop.Out());
    if (hr != S_OK || !desktop) return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    Ref<IServiceProvider> provider;
    if (FAILED(hr = desktop->QueryInterface(kIServiceProvider, provider.OutVoid()))) return hr;
    Ref<IShellBrowser> browser;
    if (FAILED(hr = provider->QueryService(kSIDTopLevelBrowser, kIShellBrowser, browser.OutVoid()))) return hr;
    Ref<IShellView> view;
    if (FAILED(hr = browser->QueryActiveShellView(view.Out()))) return hr;
    Ref<IDispatch> background;
    if (FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, kIDispatch, background.OutVoid()))) return hr;
    Ref<IShellFolderViewDual> folderView;
    if (FAILED(hr = background->QueryInterface(kIShellFolderViewDual, folderView.OutVoid()))) return hr;
    Ref<IDispatch> application;
    if (FAILED(hr = folderView->get_Application(application.Out()))) return hr;
    Ref<IShellDispatch2> shell;
    if (FAILED(hr = application->QueryInterface(kIShellDispatch2, shell.OutVoid()))) return hr;

    BSTR file = ::SysAllocString(address.c_str());
    BSTR verb = ::SysAllocString(L"open");
    if (file == nullptr || verb == nullptr) {
        ::SysFreeString(file);
        ::SysFreeString(verb);
        return E_OUTOFMEMORY;
    }
    VARIANT arguments, folder, operation, show;
    ::VariantInit(&arguments);
    ::VariantInit(&folder);
    ::VariantInit(&operation);
    ::VariantInit(&show);
    operation.vt = VT_BSTR;
    operation.bstrVal = verb;
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    // Explorer may bring the browser to the front only if we allow it.
    ::CoAllowSetForegroundWindow(shell.operator->(), nullptr);
    hr = shell->ShellExecute(file, arguments, folder, operation, show);
    ::SysFreeString(file);
    ::SysFreeString(verb);
    return hr;
}

}  // namespace

Error OpenAsMember(std::string_view address) {
    // COM on a thread of its own, in an apartment of its own: the caller's thread may have one already.
    auto answer = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> answered = answer->get_future();
    bool started = win32::StartDetachedThread([answer, wide = win32::Widen(address)] {
        HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        HRESULT hr = FAILED(init) ? init : ShellExecuteOnDesktop(wide);
        if (SUCCEEDED(init)) ::CoUninitialize();
        answer->set_value(hr);
    });
    if (!started) return errors::Wrap(win32::LastError(), "ask the desktop shell to open the address: %w");
    if (answered.wait_for(kAnswerTimeout) != std::future_status::ready)
        return errors::New("the desktop shell did not answer");
    HRESULT hr = answered.get();
    if (FAILED(hr)) return errors::Wrap(win32::SystemError(static_cast<DWORD>(hr)), "ask the desktop shell to open the address: %w");
    return {};
}

}  // namespace kelvo::platform::desktop
