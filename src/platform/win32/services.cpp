#include "platform/services.h"

#include <windows.h>

#include <utility>

#include "platform/win32/wide.h"
#include "platform/winerror.h"

namespace kelvo::platform::services {

namespace {

using win32::LastError;
using win32::Widen;

struct ScHandle {
    SC_HANDLE handle = nullptr;
    explicit ScHandle(SC_HANDLE h) : handle(h) {}
    ~ScHandle() {
        if (handle != nullptr) ::CloseServiceHandle(handle);
    }
    ScHandle(ScHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
};

Status FromNative(const SERVICE_STATUS_PROCESS& native) {
    return Status{static_cast<State>(native.dwCurrentState), native.dwProcessId, native.dwWin32ExitCode};
}

}  // namespace

struct Service::Impl {
    ScHandle handle;
    std::string name;
};

struct Manager::Impl {
    ScHandle handle;
};

Service::Service() = default;
Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::~Service() = default;
Service::Service(Service&&) noexcept = default;
Service& Service::operator=(Service&&) noexcept = default;
bool Service::IsOpen() const { return impl_ != nullptr; }
void Service::Close() { impl_.reset(); }

const std::string& Service::Name() const {
    static const std::string kNone;
    return impl_ ? impl_->name : kNone;
}

Result<Status> Service::Query() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    SERVICE_STATUS_PROCESS native{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(impl_->handle.handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&native),
                                sizeof native, &needed))
        return Fail(LastError());
    return FromNative(native);
}

Error Service::Start() {
    if (!impl_) return WinError(kErrorInvalidHandle);
    if (!::StartServiceW(impl_->handle.handle, 0, nullptr)) return LastError();
    return Error();
}

Result<Status> Service::Stop() {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    SERVICE_STATUS native{};
    if (!::ControlService(impl_->handle.handle, SERVICE_CONTROL_STOP, &native)) return Fail(LastError());
    return Status{static_cast<State>(native.dwCurrentState), 0, native.dwWin32ExitCode};
}

Error Service::Delete() {
    if (!impl_) return WinError(kErrorInvalidHandle);
    if (!::DeleteService(impl_->handle.handle)) return LastError();
    return Error();
}

Manager::Manager() = default;
Manager::Manager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Manager::~Manager() = default;
Manager::Manager(Manager&&) noexcept = default;
Manager& Manager::operator=(Manager&&) noexcept = default;
bool Manager::IsOpen() const { return impl_ != nullptr; }
void Manager::Close() { impl_.reset(); }

Result<Service> Manager::Open(std::string_view name, uint32_t access) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    SC_HANDLE handle = ::OpenServiceW(impl_->handle.handle, Widen(name).c_str(), access);
    if (handle == nullptr) return Fail(LastError());
    return Service(std::make_unique<Service::Impl>(ScHandle(handle), std::string(name)));
}

Result<Service> Manager::Create(const ServiceConfig& config, uint32_t access) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    std::wstring name = Widen(config.name);
    std::wstring display = Widen(config.displayName.empty() ? config.name : config.displayName);
    std::wstring binary = Widen(config.binaryPath);
    SC_HANDLE handle = ::CreateServiceW(impl_->handle.handle, name.c_str(), display.c_str(), access,
                                        SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(config.startType),
                                        SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    if (handle == nullptr) return Fail(LastError());
    return Service(std::make_unique<Service::Impl>(ScHandle(handle), config.name));
}

Result<Manager> Connect(uint32_t access) {
    SC_HANDLE handle = ::OpenSCManagerW(nullptr, nullptr, access);
    if (handle == nullptr) return Fail(LastError());
    return Manager(std::make_unique<Manager::Impl>(ScHandle(handle)));
}

}  // namespace kelvo::platform::services
