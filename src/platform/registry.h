// Registry keys and values under HKEY_LOCAL_MACHINE, in the 64-bit, 32-bit or default view. Used by the
// Tailscale policy, the TortoiseSVN detection and the device identity. Every failure carries the Windows
// code: ERROR_FILE_NOT_FOUND (2) for a missing key or value, ERROR_ACCESS_DENIED (5) for a refused open or
// write, ERROR_UNSUPPORTED_TYPE (1630) for a value of another type than the one asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvo::platform::registry {

// Which registry view a 64-bit process sees. Default is the process's own (64-bit for this program);
// Bit32 is the WOW6432Node side of the keys that Windows redirects (everything under SOFTWARE here).
enum class View { Default, Bit64, Bit32 };

// Windows value types (the REG_* numbers).
enum class ValueType : uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD
    MultiString = 7,   // REG_MULTI_SZ
    Qword = 11,        // REG_QWORD
};
// "REG_SZ", "REG_DWORD", ... ("REG_NONE" for an unknown number).
std::string_view ValueTypeName(ValueType type);

enum class Access {
    Read,       // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS (KEY_READ)
    ReadWrite,  // KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY: needs an elevated process for HKLM
};

struct StringValue {
    std::string data;  // as stored: REG_EXPAND_SZ is not expanded
    ValueType type;    // String or ExpandString
};

struct IntegerValue {
    uint64_t data;
    ValueType type;  // Dword or Qword
};

// An open key; closed when destroyed (or by Close). Move-only.
class [[nodiscard]] Key {
public:
    Key();
    ~Key();
    Key(Key&&) noexcept;
    Key& operator=(Key&&) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // REG_SZ or REG_EXPAND_SZ data, without the terminating NUL. A missing value: 2; another type: 1630.
    [[nodiscard]] Result<StringValue> ReadString(std::string_view name) const;
    // REG_DWORD or REG_QWORD data. A missing value: 2; another type: 1630.
    [[nodiscard]] Result<IntegerValue> ReadInteger(std::string_view name) const;
    // The type of a value; a missing value: 2.
    [[nodiscard]] Result<ValueType> TypeOf(std::string_view name) const;
    // Names of the values of this key (not of subkeys), in the registry's order.
    [[nodiscard]] Result<std::vector<std::string>> ValueNames() const;
    // Names of the direct subkeys of this key (an installer's "{ProductCode}" under Uninstall).
    [[nodiscard]] Result<std::vector<std::string>> SubkeyNames() const;

    // Writes replace existing data whatever its type. A key opened with Access::Read: 5.
    [[nodiscard]] Error WriteString(std::string_view name, std::string_view data);
    [[nodiscard]] Error WriteDword(std::string_view name, uint32_t data);
    // A missing value: 2.
    [[nodiscard]] Error DeleteValue(std::string_view name);

    bool IsOpen() const;
    void Close();

    struct Impl;
    explicit Key(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Opens HKLM\path ("SOFTWARE\Policies\Tailscale"; backslashes, letter case ignored). Missing: 2.
[[nodiscard]] Result<Key> OpenKey(std::string_view path, View view, Access access);
// Opens HKLM\path for reading and writing, creating it and its missing parents. Non-elevated: 5.
[[nodiscard]] Result<Key> CreateKey(std::string_view path, View view);
// Deletes HKLM\path with all its subkeys and values. Missing: 2; non-elevated: 5.
[[nodiscard]] Error DeleteKeyTree(std::string_view path, View view);

}  // namespace kelvo::platform::registry
