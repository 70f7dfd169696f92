// Finding a program and writing its command line on Windows.
#include <fmt/format.h>

#include "core/windows_cmdline.h"
#include "platform/process.h"
#include "platform/win32/process_internal.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::process::win32_detail {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Extension(std::string_view path) {
    size_t dot = path.find_last_of('.');
    size_t sep = path.find_last_of("\\/:");
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    return path.substr(dot);
}

std::string Variable(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), size));
    return win32::Narrow(value);
}

std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t next = list.find(';', pos);
        if (next == std::string_view::npos) next = list.size();
        std::string item(list.substr(pos, next - pos));
        pos = next + 1;
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

bool IsRegularFile(const std::string& path) {
    DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// PATH search as Go's exec.LookPath does it: only absolute PATH entries, each tried with the name
// as is (when it has an extension) and with every PATHEXT extension; only files match.
Result<std::string> LookPath(std::string_view name) {
    std::string pathext = Variable(L"PATHEXT");
    std::vector<std::string> extensions = SplitList(pathext.empty() ? ".COM;.EXE;.BAT;.CMD" : pathext);
    for (auto& ext : extensions) {
        ext = Lower(ext);
        if (ext.front() != '.') ext.insert(ext.begin(), '.');
    }
    for (std::string dir : SplitList(Variable(L"PATH"))) {
        if (dir.size() < 2 || (dir[1] != ':' && !dir.starts_with("\\\\"))) continue;  // relative: the current folder
        if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
        std::string base = dir + std::string(name);
        if (!Extension(name).empty() && IsRegularFile(base)) return base;
        for (const std::string& ext : extensions)
            if (IsRegularFile(base + ext)) return base + ext;
    }
    return Fail(errors::WithCause(fmt::format("exec: \"{}\": executable file not found in %PATH%", name),
                                  WinError(kErrorFileNotFound)));
}

}  // namespace

Result<std::string> ResolveProgram(std::string_view name) {
    if (name.empty()) return Fail(errors::Wrap(WinError(kErrorInvalidParameter), "start program \"\": %w"));
    std::string path = name.find_first_of("\\/:") != std::string_view::npos ? std::string(name) : TRY(LookPath(name));
    std::string ext = Lower(Extension(path));
    if (ext == ".bat" || ext == ".cmd")
        return Fail(errors::Wrap(WinError(kErrorBadExeFormat),
                                 "start {}: batch files are not run directly, their arguments would be re-parsed by cmd.exe: %w",
                                 path));
    DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Fail(errors::Wrap(win32::LastError(), "start {}: %w", path));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(errors::Wrap(WinError(kErrorAccessDenied), "start {}: %w", path));
    return path;
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = cmdline::QuoteWindowsArg(program);
    if (!args.empty()) line += " " + cmdline::JoinWindowsArgs(args);
    return win32::Widen(line);
}

Error CheckNoNul(std::string_view program, const std::vector<std::string>& args, std::string_view workingFolder) {
    bool nul = program.find('\0') != std::string_view::npos || workingFolder.find('\0') != std::string_view::npos;
    for (const std::string& arg : args) nul = nul || arg.find('\0') != std::string::npos;
    if (!nul) return Error();
    return errors::Wrap(WinError(kErrorInvalidParameter), "start {}: argument holds a NUL character: %w",
                        std::string(program.substr(0, program.find('\0'))));
}

}  // namespace kelvo::platform::process::win32_detail
