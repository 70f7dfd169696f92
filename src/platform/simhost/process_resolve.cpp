// Finding the Linux file that stands for a Windows program on the simulated host.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/simhost/host.h"
#include "platform/simhost/process_internal.h"
#include "platform/winerror.h"

namespace kelvo::platform::process::simhost_detail {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool HasPathSyntax(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// The extension of the last path element, "" when it has none.
std::string_view Extension(std::string_view path) {
    size_t dot = path.find_last_of('.');
    size_t sep = path.find_last_of("\\/:");
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    return path.substr(dot);
}

// A variable of the host's Windows environment, names compared without letter case.
std::string HostVariable(const nlohmann::json& host, std::string_view name) {
    auto env = host.find("environment");
    if (env == host.end() || !env->is_object()) return {};
    std::string wanted = Lower(name);
    for (const auto& [key, value] : env->items())
        if (Lower(key) == wanted && value.is_string()) return value.get<std::string>();
    return {};
}

std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t next = list.find(';', pos);
        if (next == std::string_view::npos) next = list.size();
        std::string item(list.substr(pos, next - pos));
        pos = next + 1;
        while (!item.empty() && (item.front() == ' ' || item.front() == '"')) item.erase(item.begin());
        while (!item.empty() && (item.back() == ' ' || item.back() == '"')) item.pop_back();
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

bool IsRegularFile(const std::string& windowsPath) {
    auto mapped = simhost::MapPath(windowsPath);
    if (!mapped) return false;
    struct stat st{};
    return ::stat(mapped->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host's PATH search with PATHEXT, as Windows programs look a name up: the current folder is not
// searched, and only regular files match.
Result<std::string> LookPathOnHost(std::string_view name) {
    nlohmann::json host = TRY(simhost::ReadHostFile("host.json"));
    std::string pathext = HostVariable(host, "PATHEXT");
    std::vector<std::string> extensions = SplitList(pathext.empty() ? ".COM;.EXE;.BAT;.CMD" : pathext);
    for (auto& ext : extensions) {
        ext = Lower(ext);
        if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
    }
    for (const std::string& dir : SplitList(HostVariable(host, "PATH"))) {
        std::string base = dir;
        if (base.back() != '\\' && base.back() != '/') base += '\\';
        base += name;
        if (!Extension(name).empty() && IsRegularFile(base)) return base;
        for (const std::string& ext : extensions)
            if (IsRegularFile(base + ext)) return base + ext;
    }
    return Fail(errors::WithCause(fmt::format("exec: \"{}\": executable file not found in %PATH%", name),
                                  WinError(kErrorFileNotFound)));
}

}  // namespace

Error ErrnoError(int err) {
    switch (err) {
        case ENOENT: return WinError(kErrorFileNotFound);
        case ENOTDIR: return WinError(kErrorPathNotFound);
        case EACCES:
        case EPERM:
        case EISDIR: return WinError(kErrorAccessDenied);
        case ENOEXEC: return WinError(kErrorBadExeFormat);
        case ENOMEM: return WinError(kErrorNotEnoughMemory);
        case E2BIG:
        case EINVAL: return WinError(kErrorInvalidParameter);
        default: return errors::New(std::strerror(err));
    }
}

Result<Program> ResolveProgram(std::string_view name) {
    if (name.empty()) return Fail(errors::Wrap(WinError(kErrorInvalidParameter), "start program \"\": %w"));
    std::string windowsPath = HasPathSyntax(name) ? std::string(name) : TRY(LookPathOnHost(name));
    std::string ext = Lower(Extension(windowsPath));
    if (ext == ".bat" || ext == ".cmd")
        return Fail(errors::Wrap(WinError(kErrorBadExeFormat),
                                 "start {}: batch files are not run directly, their arguments would be re-parsed by cmd.exe: %w",
                                 windowsPath));
    std::filesystem::path hostPath = TRY_WRAP(simhost::MapPath(windowsPath), "start {}: %w", windowsPath);
    struct stat st{};
    if (::stat(hostPath.c_str(), &st) != 0)
        return Fail(errors::Wrap(ErrnoError(errno), "start {}: %w", windowsPath));
    if (S_ISDIR(st.st_mode)) return Fail(errors::Wrap(WinError(kErrorAccessDenied), "start {}: %w", windowsPath));
    return Program{std::move(windowsPath), std::move(hostPath)};
}

std::vector<std::string> ChildArgv(const Program& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program.windowsPath);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace kelvo::platform::process::simhost_detail
