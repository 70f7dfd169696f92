// The two COM helpers the WebView2 shell needs without an SDK: an owning interface pointer, and a
// reference-counted object that implements one handler interface with a function.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2/com_interfaces.h"

namespace kelvo::shell::webview2 {

inline constexpr GUID kIidIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Holds one reference; released when replaced or destroyed.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to raw.
    static ComPtr Retain(T* raw) {
        ComPtr out;
        out.ptr_ = raw;
        if (raw) raw->AddRef();
        return out;
    }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }
    // For out-parameters: releases what is held and hands out the slot.
    T** Put() {
        Reset();
        return &ptr_;
    }
    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> out;
        if (ptr_) ptr_->QueryInterface(U::kIid, reinterpret_cast<void**>(out.Put()));
        return out;
    }

private:
    T* ptr_ = nullptr;
};

// An object implementing the handler interface Interface, whose only method is Invoke(Args...).
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    // A new object with one reference, owned by the returned pointer.
    static ComPtr<Interface> Make(Function function) {
        ComPtr<Interface> out;
        *out.Put() = new Handler(std::move(function));
        return out;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (abi::SameIid(riid, kIidIUnknown) || abi::SameIid(riid, Interface::kIid)) {
            *object = static_cast<Interface*>(this);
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
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    explicit Handler(Function function) : function_(std::move(function)) {}
    std::atomic<ULONG> references_{1};
    Function function_;
};

using EnvironmentCompleted = Handler<abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                     abi::ICoreWebView2Environment*>;
using ControllerCompleted = Handler<abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                    abi::ICoreWebView2Controller*>;
using WebResourceRequested = Handler<abi::ICoreWebView2WebResourceRequestedEventHandler, abi::ICoreWebView2*,
                                     abi::ICoreWebView2WebResourceRequestedEventArgs*>;
using WebMessageReceived = Handler<abi::ICoreWebView2WebMessageReceivedEventHandler, abi::ICoreWebView2*,
                                   abi::ICoreWebView2WebMessageReceivedEventArgs*>;
using NewWindowRequested = Handler<abi::ICoreWebView2NewWindowRequestedEventHandler, abi::ICoreWebView2*,
                                   abi::ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = Handler<abi::ICoreWebView2ProcessFailedEventHandler, abi::ICoreWebView2*,
                              abi::ICoreWebView2ProcessFailedEventArgs*>;
using NavigationStarting = Handler<abi::ICoreWebView2NavigationStartingEventHandler, abi::ICoreWebView2*,
                                   abi::ICoreWebView2NavigationStartingEventArgs*>;

}  // namespace kelvo::shell::webview2
