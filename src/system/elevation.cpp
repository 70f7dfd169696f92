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
#include "platform/links.h"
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

Result<std::string> TakeProtectedTemp(std::string_view path, std::string_view prefix) {
    const std::string name = winpath::Base(path);
    const std::string folder = TRY(platform::env::TempDir());
    const bool expectedName = name.size() > prefix.size() + 5 && name.starts_with(std::string(prefix) + "-") &&
                              name.ends_with(".bin") && name.find_first_of("\\/:") == std::string::npos;
    if (!expectedName || !winpath::IsAbs(path) || !winpath::EqualFoldPath(winpath::Dir(path), folder))
        return Fail(errors::Errorf("handoff file {} is not a {}-*.bin file in the temporary folder {}", path, prefix, folder));
    Result<std::string> blob = platform::fs::ReadOrdinaryFile(path);
    // The file is removed even when it cannot be decrypted, but never through a link above it; a link
    // in its own place is removed itself.
    if (!platform::fs::CheckNoLinks(winpath::Dir(path))) platform::fs::RemoveFile(path).Ignore();
    if (!blob) return Fail(blob.error());
    return unprotect(*blob);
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
