// The WebView2 shell's side of the page: the embedded files served under our origin, navigation kept to
// it, and the bridge's web messages (calls in, replies and events out) with our own page only.
#include <windows.h>
#include <shlwapi.h>

#include <fmt/format.h>

#include "platform/win32/wide.h"
#include "shell/bridge_scripts.h"
#include "shell/webview2/shell_window.h"

namespace kelvo::shell::webview2 {

using platform::win32::Widen;

// Serves the embedded page files and this shell's bridge script; everything else under the origin is
// not found.
HRESULT WebView2Shell::onResourceRequested(abi::ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!environment_) return S_OK;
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
        contentType = "text/javascript; charset=utf-8";
        bytes = WebView2BridgeScript();
        found = true;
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

}  // namespace kelvo::shell::webview2
