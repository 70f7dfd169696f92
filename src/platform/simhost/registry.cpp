// HKLM of the simulated host lives in registry.json:
//   {"views": {"64": {"SOFTWARE\\Policies\\Tailscale": {"values": {"LoginURL": {"type": "REG_SZ", "data": "..."}}}},
//              "32": {...}}}
// A key exists when it is listed or is the parent of a listed key. Key paths and value names match
// without letter case; a new value or key keeps the spelling it was first written with.
#include "platform/registry.h"

#include <optional>

#include "core/text.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::registry {

namespace {

constexpr std::string_view kRegistryFile = "registry.json";
constexpr uint32_t kErrorKeyDeleted = 1018;  // the key was removed while open

using nlohmann::json;

// "\\SOFTWARE//Policies\\" -> "SOFTWARE\\Policies"; Windows refuses neither form of separator repeat.
std::string NormalizePath(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '/') c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

const char* ViewName(View view) { return view == View::Bit32 ? "32" : "64"; }

std::optional<ValueType> ParseType(const json& entry) {
    if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string()) return std::nullopt;
    std::string name = entry["type"].get<std::string>();
    for (ValueType type : {ValueType::String, ValueType::ExpandString, ValueType::Binary, ValueType::Dword,
                           ValueType::MultiString, ValueType::Qword, ValueType::None})
        if (ValueTypeName(type) == name) return type;
    return std::nullopt;
}

json* ViewKeys(json& doc, View view, bool create) {
    if (!doc.is_object()) {
        if (!create) return nullptr;
        doc = json::object();
    }
    if (!doc.contains("views")) {
        if (!create) return nullptr;
        doc["views"] = json::object();
    }
    json& views = doc["views"];
    if (!views.is_object()) return nullptr;
    if (!views.contains(ViewName(view))) {
        if (!create) return nullptr;
        views[ViewName(view)] = json::object();
    }
    json& keys = views[ViewName(view)];
    return keys.is_object() ? &keys : nullptr;
}

// The listed entry whose path equals path without letter case.
json::iterator FindEntry(json& keys, std::string_view path) {
    std::string wanted = text::ToLowerASCII(path);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (text::ToLowerASCII(NormalizePath(it.key())) == wanted) return it;
    return keys.end();
}

bool KeyExists(json& keys, std::string_view path) {
    if (path.empty()) return true;  // HKLM itself
    std::string wanted = text::ToLowerASCII(path);
    std::string prefix = wanted + "\\";
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        std::string have = text::ToLowerASCII(NormalizePath(it.key()));
        if (have == wanted || have.starts_with(prefix)) return true;
    }
    return false;
}

// The values object of a listed key, created (as an entry) when the key exists only as a parent.
json* ValuesOf(json& keys, std::string_view path, bool create) {
    auto it = FindEntry(keys, path);
    if (it == keys.end()) {
        if (!create) return nullptr;
        keys[std::string(path)] = json{{"values", json::object()}};
        it = FindEntry(keys, path);
    }
    json& entry = *it;
    if (!entry.is_object()) entry = json::object();
    if (!entry.contains("values") || !entry["values"].is_object()) {
        if (!create) return nullptr;
        entry["values"] = json::object();
    }
    return &entry["values"];
}

json::iterator FindValue(json& values, std::string_view name) {
    std::string wanted = text::ToLowerASCII(name);
    for (auto it = values.begin(); it != values.end(); ++it)
        if (text::ToLowerASCII(it.key()) == wanted) return it;
    return values.end();
}

}  // namespace

struct Key::Impl {
    std::string path;
    View view;
    Access access;

    // A copy of the value's entry; 2 when the value is missing, 1018 when the key went away.
    Result<json> ValueEntry(std::string_view name) const {
        json doc = TRY(simhost::ReadHostFile(kRegistryFile));
        json* keys = ViewKeys(doc, view, false);
        if (keys == nullptr || !KeyExists(*keys, path)) return Fail(WinError(kErrorKeyDeleted));
        json* values = ValuesOf(*keys, path, false);
        if (values == nullptr) return Fail(WinError(kErrorFileNotFound));
        auto it = FindValue(*values, name);
        if (it == values->end()) return Fail(WinError(kErrorFileNotFound));
        return *it;
    }

    Error Update(const std::function<Error(json& values)>& change) const {
        if (access != Access::ReadWrite) return WinError(kErrorAccessDenied);
        return simhost::UpdateHostFile(kRegistryFile, [&](json& doc) -> Error {
            json* keys = ViewKeys(doc, view, true);
            if (keys == nullptr) return WinError(kErrorInvalidData);
            if (!KeyExists(*keys, path)) return WinError(kErrorKeyDeleted);
            return change(*ValuesOf(*keys, path, true));
        });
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
    json entry = TRY(impl_->ValueEntry(name));
    auto type = ParseType(entry);
    if (!type) return Fail(WinError(kErrorInvalidData));
    return *type;
}

Result<StringValue> Key::ReadString(std::string_view name) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    json entry = TRY(impl_->ValueEntry(name));
    auto type = ParseType(entry);
    if (!type) return Fail(WinError(kErrorInvalidData));
    if (*type != ValueType::String && *type != ValueType::ExpandString) return Fail(WinError(kErrorUnsupportedType));
    if (!entry.contains("data") || !entry["data"].is_string()) return Fail(WinError(kErrorInvalidData));
    return StringValue{entry["data"].get<std::string>(), *type};
}

Result<IntegerValue> Key::ReadInteger(std::string_view name) const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    json entry = TRY(impl_->ValueEntry(name));
    auto type = ParseType(entry);
    if (!type) return Fail(WinError(kErrorInvalidData));
    if (*type != ValueType::Dword && *type != ValueType::Qword) return Fail(WinError(kErrorUnsupportedType));
    const json& data = entry.contains("data") ? entry["data"] : json();
    if (!data.is_number_unsigned() && !(data.is_number_integer() && data.get<int64_t>() >= 0))
        return Fail(WinError(kErrorInvalidData));
    uint64_t number = data.get<uint64_t>();
    if (*type == ValueType::Dword && number > 0xFFFFFFFFull) return Fail(WinError(kErrorInvalidData));
    return IntegerValue{number, *type};
}

Result<std::vector<std::string>> Key::ValueNames() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    json doc = TRY(simhost::ReadHostFile(kRegistryFile));
    json* keys = ViewKeys(doc, impl_->view, false);
    if (keys == nullptr || !KeyExists(*keys, impl_->path)) return Fail(WinError(kErrorKeyDeleted));
    std::vector<std::string> names;
    if (json* values = ValuesOf(*keys, impl_->path, false))
        for (auto it = values->begin(); it != values->end(); ++it) names.push_back(it.key());
    return names;
}

Result<std::vector<std::string>> Key::SubkeyNames() const {
    if (!impl_) return Fail(WinError(kErrorInvalidHandle));
    json doc = TRY(simhost::ReadHostFile(kRegistryFile));
    json* keys = ViewKeys(doc, impl_->view, false);
    if (keys == nullptr || !KeyExists(*keys, impl_->path)) return Fail(WinError(kErrorKeyDeleted));
    // A subkey exists when it or a key below it is listed; each is named once, spelled as first listed.
    const std::string prefix = impl_->path.empty() ? std::string() : text::ToLowerASCII(impl_->path) + "\\";
    std::vector<std::string> names;
    for (auto it = keys->begin(); it != keys->end(); ++it) {
        const std::string path = NormalizePath(it.key());
        if (path.size() <= prefix.size() || !text::ToLowerASCII(path).starts_with(prefix)) continue;
        std::string name = path.substr(prefix.size());
        name = name.substr(0, name.find('\\'));
        bool seen = false;
        for (const std::string& earlier : names) seen = seen || text::ToLowerASCII(earlier) == text::ToLowerASCII(name);
        if (!seen) names.push_back(std::move(name));
    }
    return names;
}

Error Key::WriteString(std::string_view name, std::string_view data) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    return impl_->Update([&](json& values) -> Error {
        auto it = FindValue(values, name);
        std::string stored = it == values.end() ? std::string(name) : it.key();
        values[stored] = json{{"type", "REG_SZ"}, {"data", std::string(data)}};
        return Error();
    });
}

Error Key::WriteDword(std::string_view name, uint32_t data) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    return impl_->Update([&](json& values) -> Error {
        auto it = FindValue(values, name);
        std::string stored = it == values.end() ? std::string(name) : it.key();
        values[stored] = json{{"type", "REG_DWORD"}, {"data", data}};
        return Error();
    });
}

Error Key::DeleteValue(std::string_view name) {
    if (!impl_) return WinError(kErrorInvalidHandle);
    return impl_->Update([&](json& values) -> Error {
        auto it = FindValue(values, name);
        if (it == values.end()) return WinError(kErrorFileNotFound);
        values.erase(it);
        return Error();
    });
}

Result<Key> OpenKey(std::string_view path, View view, Access access) {
    std::string normalized = NormalizePath(path);
    json doc = TRY(simhost::ReadHostFile(kRegistryFile));
    json* keys = ViewKeys(doc, view, false);
    if (keys == nullptr || !KeyExists(*keys, normalized)) return Fail(WinError(kErrorFileNotFound));
    // HKLM grants ordinary users read access only, as on Windows.
    if (access == Access::ReadWrite && !simhost::ProcessIsElevated()) return Fail(WinError(kErrorAccessDenied));
    return Key(std::make_unique<Key::Impl>(Key::Impl{normalized, view, access}));
}

Result<Key> CreateKey(std::string_view path, View view) {
    std::string normalized = NormalizePath(path);
    if (normalized.empty()) return Fail(WinError(kErrorInvalidParameter));
    if (!simhost::ProcessIsElevated()) return Fail(WinError(kErrorAccessDenied));
    TRY(simhost::UpdateHostFile(kRegistryFile, [&](json& doc) -> Error {
        json* keys = ViewKeys(doc, view, true);
        if (keys == nullptr) return WinError(kErrorInvalidData);
        if (FindEntry(*keys, normalized) == keys->end()) (*keys)[normalized] = json{{"values", json::object()}};
        return Error();
    }));
    return Key(std::make_unique<Key::Impl>(Key::Impl{normalized, view, Access::ReadWrite}));
}

Error DeleteKeyTree(std::string_view path, View view) {
    std::string normalized = NormalizePath(path);
    if (normalized.empty()) return WinError(kErrorAccessDenied);  // HKLM itself cannot go
    if (!simhost::ProcessIsElevated()) {
        // Windows checks existence first: opening a missing key fails before any access check.
        json doc = TRY(simhost::ReadHostFile(kRegistryFile));
        json* keys = ViewKeys(doc, view, false);
        if (keys == nullptr || !KeyExists(*keys, normalized)) return WinError(kErrorFileNotFound);
        return WinError(kErrorAccessDenied);
    }
    return simhost::UpdateHostFile(kRegistryFile, [&](json& doc) -> Error {
        json* keys = ViewKeys(doc, view, false);
        if (keys == nullptr || !KeyExists(*keys, normalized)) return WinError(kErrorFileNotFound);
        std::string wanted = text::ToLowerASCII(normalized);
        std::string prefix = wanted + "\\";
        for (auto it = keys->begin(); it != keys->end();) {
            std::string have = text::ToLowerASCII(NormalizePath(it.key()));
            if (have == wanted || have.starts_with(prefix)) it = keys->erase(it);
            else ++it;
        }
        // The parent keeps existing even when the deleted key was what made it appear.
        if (size_t cut = normalized.rfind('\\'); cut != std::string::npos) {
            std::string parent = normalized.substr(0, cut);
            if (!KeyExists(*keys, parent)) (*keys)[parent] = json{{"values", json::object()}};
        }
        return Error();
    });
}

}  // namespace kelvo::platform::registry
