#include "platform/registry.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/winerror.h"

namespace kelvo::platform::registry {

namespace {

using win32::Narrow;
using win32::SystemError;
using win32::Widen;

REGSAM ViewFlag(View view) {
    switch (view) {
        case View::Bit64: return KEY_WOW64_64KEY;
        case View::Bit32: return KEY_WOW64_32KEY;
        case View::Default: break;
    }
    return 0;
}

REGSAM AccessMask(Access access) { return access == Access::ReadWrite ? (KEY_READ | KEY_WRITE) : KEY_READ; }

std::wstring KeyPath(std::string_view path) {
    std::wstring wide = Widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

}  // namespace

struct Key::Impl {
    HKEY handle = nullptr;
    ~Impl() {
        if (handle != nullptr) ::RegCloseKey(handle);
    }

    Result<RawValue> Query(std::string_view name) const {
        std::wstring wideName = Widen(name);
        RawValue value;
        DWORD size = 0;
        LSTATUS status = ::RegQueryValueExW(handle, wideName.c_str(), nullptr, &value.type, nullptr, &size);
        // The value may grow between the two calls: retry until the buffer holds it.
        for (int attempt = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++attempt) {
            value.data.resize(size + sizeof(wchar_t));
            DWORD got = static_cast<DWORD>(value.data.size());
            status = ::RegQueryValueExW(handle, wideName.c_str(), nullptr, &value.type, value.data.data(), &got);
            if (status == ERROR_SUCCESS) {
                value.data.resize(got);
                return value;
            }
            if (attempt > 8) break;
            size = got;
        }
        return Fail(SystemError(static_cast<DWORD>(status)));
    }
};

Key::Key() = default;
Key::Key(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;

bool Key::IsOpen() const { return impl_ != nullptr; }
void Key::Close() { impl_.reset(); }

Result<ValueType> Key::TypeOf(std::string_view name) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    DWORD type = REG_NONE;
    LSTATUS status = ::RegQueryValueExW(impl_->handle, Widen(name).c_str(), nullptr, &type, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Fail(SystemError(static_cast<DWORD>(status)));
    return static_cast<ValueType>(type);
}

Result<StringValue> Key::ReadString(std::string_view name) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    RawValue raw = TRY(impl_->Query(name));
    if (raw.type != REG_SZ && raw.type != REG_EXPAND_SZ) return Fail(WinError(kErrorUnsupportedType));
    std::wstring_view text(reinterpret_cast<const wchar_t*>(raw.data.data()), raw.data.size() / sizeof(wchar_t));
    // Stored data may or may not carry its terminating NUL (or several).
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return StringValue{Narrow(text), static_cast<ValueType>(raw.type)};
}

Result<IntegerValue> Key::ReadInteger(std::string_view name) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    RawValue raw = TRY(impl_->Query(name));
    if (raw.type == REG_DWORD && raw.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, raw.data.data(), sizeof number);
        return IntegerValue{number, ValueType::Dword};
    }
    if (raw.type == REG_QWORD && raw.data.size() == sizeof(uint64_t)) {
        uint64_t number = 0;
        std::memcpy(&number, raw.data.data(), sizeof number);
        return IntegerValue{number, ValueType::Qword};
    }
    if (raw.type == REG_DWORD || raw.type == REG_QWORD) return Fail(WinError(kErrorInvalidData));
    return Fail(WinError(kErrorUnsupportedType));
}

namespace {
// Names of a key's values or subkeys, listed one index at a time by enumerate (RegEnumValueW or
// RegEnumKeyExW), starting from the longest name the key reported.
template <typename Enumerate>
Result<std::vector<std::string>> enumerateNames(DWORD longest, Enumerate enumerate) {
    std::vector<std::string> names;
    std::wstring buffer(longest + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        LSTATUS status = enumerate(index, buffer.data(), &length);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {  // a longer name was added meanwhile
            buffer.resize(buffer.size() * 2 + 256);
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) return Fail(SystemError(static_cast<DWORD>(status)));
        names.push_back(Narrow(std::wstring_view(buffer.data(), length)));
    }
    return names;
}
}  // namespace

Result<std::vector<std::string>> Key::ValueNames() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    DWORD count = 0, longest = 0;
    LSTATUS status = ::RegQueryInfoKeyW(impl_->handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                        &longest, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Fail(SystemError(static_cast<DWORD>(status)));
    return enumerateNames(longest, [&](DWORD index, wchar_t* name, DWORD* length) {
        return ::RegEnumValueW(impl_->handle, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

Result<std::vector<std::string>> Key::SubkeyNames() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    DWORD count = 0, longest = 0;
    LSTATUS status = ::RegQueryInfoKeyW(impl_->handle, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Fail(SystemError(static_cast<DWORD>(status)));
    return enumerateNames(longest, [&](DWORD index, wchar_t* name, DWORD* length) {
        return ::RegEnumKeyExW(impl_->handle, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

Error Key::WriteString(std::string_view name, std::string_view data) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    std::wstring wide = Widen(data);
    DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    LSTATUS status = ::RegSetValueExW(impl_->handle, Widen(name).c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
    return status == ERROR_SUCCESS ? Error() : SystemError(static_cast<DWORD>(status));
}

Error Key::WriteDword(std::string_view name, uint32_t data) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    DWORD value = data;
    LSTATUS status = ::RegSetValueExW(impl_->handle, Widen(name).c_str(), 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&value), sizeof value);
    return status == ERROR_SUCCESS ? Error() : SystemError(static_cast<DWORD>(status));
}

Error Key::DeleteValue(std::string_view name) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    LSTATUS status = ::RegDeleteValueW(impl_->handle, Widen(name).c_str());
    return status == ERROR_SUCCESS ? Error() : SystemError(static_cast<DWORD>(status));
}

Result<Key> OpenKey(std::string_view path, View view, Access access) {
    HKEY handle = nullptr;
    LSTATUS status =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(path).c_str(), 0, AccessMask(access) | ViewFlag(view), &handle);
    if (status != ERROR_SUCCESS) return Fail(SystemError(static_cast<DWORD>(status)));
    auto impl = std::make_unique<Key::Impl>();
    impl->handle = handle;
    return Key(std::move(impl));
}

Result<Key> CreateKey(std::string_view path, View view) {
    HKEY handle = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       AccessMask(Access::ReadWrite) | ViewFlag(view), nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return Fail(SystemError(static_cast<DWORD>(status)));
    auto impl = std::make_unique<Key::Impl>();
    impl->handle = handle;
    return Key(std::move(impl));
}

Error DeleteKeyTree(std::string_view path, View view) {
    std::wstring widePath = KeyPath(path);
    HKEY handle = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), 0,
                                     DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | ViewFlag(view),
                                     &handle);
    if (status != ERROR_SUCCESS) return SystemError(static_cast<DWORD>(status));
    // RegDeleteTree has no view flag: empty the key through a handle opened in the view, then remove it.
    status = ::RegDeleteTreeW(handle, nullptr);
    ::RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return SystemError(static_cast<DWORD>(status));
    status = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), ViewFlag(view), 0);
    return status == ERROR_SUCCESS ? Error() : SystemError(static_cast<DWORD>(status));
}

}  // namespace kelvo::platform::registry
