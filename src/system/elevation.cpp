// The first instance writes the hand-off file and starts the elevated copy; the elevated copy reads and
// removes it. Protection binds the file to this Windows account, so a copy approved with another
// administrator's credentials cannot read it.
#include "system/elevation.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/windows_cmdline.h"
#include "core/windows_path.h"
#include "platform/dpapi.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kelvo::system {

namespace {

Result<std::string> protect(std::string_view data) { return platform::dpapi::Protect(data); }

Result<std::string> unprotect(std::string_view blob) { return platform::dpapi::Unprotect(blob); }

}  // namespace

Result<std::string> WriteProtectedTemp(std::string_view prefix, std::string_view data) {
    std::string blob = TRY(protect(data));
    std::string folder = TRY(platform::env::TempDir());
    std::string path = winpath::Join({folder, fmt::format("{}-{}.bin", prefix, randomFileSuffix())});
    // Owner-only from the first byte, also when a file of that name is already there.
    TRY(platform::fs::WriteFile(path, blob, platform::fs::Access::OwnerOnly));
    return path;
}

Result<std::string> ReadProtectedFile(std::string_view path) {
    std::string blob = TRY(platform::fs::ReadFile(path));
    return unprotect(blob);
}

void DeleteFileQuietly(std::string_view path) {
    if (path.empty()) return;
    platform::fs::RemoveFile(path).Ignore();
}

Error RelaunchElevated(const Context& ctx, const std::vector<std::string>& args) {
    std::string executable = TRY(platform::process::ExecutablePath());
    return platform::process::RelaunchElevated(ctx, executable, args);
}

std::string randomFileSuffix() {
    // Fixed for the life of the process, so the first instance can name the file again later.
    static const std::string suffix = [] {
        std::string name = winpath::Base(platform::process::Argv0());
        std::ranges::replace(name, '.', '-');
        return fmt::format("{}-{}", name, platform::process::CurrentProcessId());
    }();
    return suffix;
}

std::string joinWindowsArgs(const std::vector<std::string>& args) { return cmdline::JoinWindowsArgs(args); }

std::string quoteWindowsArg(std::string_view arg) { return cmdline::QuoteWindowsArg(arg); }

}  // namespace kelvo::system
