#include "platform/look_path.h"

#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/winerror.h"

namespace kelvo::platform::detail {

namespace {

// Go's %q, as exec.LookPath's errors print the name.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool HasExtension(std::string_view file) {
    size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) return false;
    size_t separator = file.find_last_of(":\\/");
    return separator == std::string_view::npos || separator < dot;
}

std::vector<std::string> ExecutableExtensions(const LookPathSystem& system) {
    std::vector<std::string> extensions;
    for (std::string extension : Split(system.getenv("PATHEXT").value_or(""), ';')) {
        if (extension.empty()) continue;
        extension = text::ToLowerASCII(extension);
        if (extension.front() != '.') extension.insert(extension.begin(), '.');
        extensions.push_back(extension);
    }
    if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
    return extensions;
}

std::optional<std::string> FindExecutable(const std::string& file, const std::vector<std::string>& extensions,
                                          const LookPathSystem& system) {
    if (HasExtension(file) && system.isRegularFile(file)) return file;
    // Still try the extensions, so "tool.v2" finds "tool.v2.exe".
    for (const auto& extension : extensions)
        if (system.isRegularFile(file + extension)) return file + extension;
    return std::nullopt;
}

bool IsAbsoluteFolder(std::string_view folder) {
    return (folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) ||
           folder.starts_with("\\\\");
}

}  // namespace

Result<std::string> LookPath(std::string_view name, const LookPathSystem& system) {
    std::vector<std::string> extensions = ExecutableExtensions(system);
    if (name.find_first_of(":\\/") != std::string_view::npos) {
        if (auto found = FindExecutable(std::string(name), extensions, system)) return *found;
        return Fail(errors::WithCause(fmt::format("exec: {}: file does not exist", Quote(name)),
                                      WinError(kErrorFileNotFound)));
    }
    for (std::string folder : Split(system.getenv("PATH").value_or(""), ';')) {
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
        // A relative entry would search the current folder, which lets a planted program win.
        if (!IsAbsoluteFolder(folder)) continue;
        if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
        if (auto found = FindExecutable(folder + std::string(name), extensions, system)) return *found;
    }
    return Fail(errors::WithCause(fmt::format("exec: {}: executable file not found in %PATH%", Quote(name)),
                                  WinError(kErrorFileNotFound)));
}

}  // namespace kelvo::platform::detail
