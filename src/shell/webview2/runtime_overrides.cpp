#include "shell/webview2/runtime_overrides.h"

#include <windows.h>

#include <cwchar>

#include "platform/win32/wide.h"

namespace kelvo::shell::webview2 {

namespace {

bool HasOverridePrefix(std::wstring_view name) {
    if (name.size() < kRuntimeOverridePrefix.size()) return false;
    for (size_t i = 0; i < kRuntimeOverridePrefix.size(); ++i) {
        wchar_t c = name[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != static_cast<wchar_t>(kRuntimeOverridePrefix[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> RemoveRuntimeOverrides() {
    // Names first, removals after: the block is a snapshot that removing would change under us.
    std::vector<std::wstring> names;
    if (LPWCH block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            std::wstring_view text(entry);
            // Entries of the form "=C:=C:\..." carry the current folder of each drive, not variables.
            size_t equals = text.find(L'=', 1);
            if (equals != std::wstring_view::npos && HasOverridePrefix(text.substr(0, equals)))
                names.emplace_back(text.substr(0, equals));
        }
        ::FreeEnvironmentStringsW(block);
    }
    std::vector<std::string> removed;
    for (const std::wstring& name : names)
        if (::SetEnvironmentVariableW(name.c_str(), nullptr)) removed.push_back(platform::win32::Narrow(name));
    return removed;
}

}  // namespace kelvo::shell::webview2
