// This process on the simulated host: its id, its Windows path and its elevation.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "platform/simhost/host.h"
#include "platform/simhost/process_internal.h"

namespace kelvo::platform::process {

namespace fs = std::filesystem;

namespace {

std::string RawArgv0() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmdline.substr(0, cmdline.find('\0'));
}

bool IsWindowsAbsolute(std::string_view path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

// A Linux path on the host's drives as its Windows path. The folder is resolved but the last element
// is kept, so a symbolic link placed on the host names the program by the link's own name.
Result<std::string> UnmapLinuxPath(const std::string& linuxPath) {
    std::error_code ec;
    fs::path absolute = fs::absolute(linuxPath, ec);
    if (ec) return Fail(errors::Errorf("resolve {}: {}", linuxPath, ec.message()));
    std::string folder = TRY(simhost::UnmapPath(absolute.parent_path()));
    if (!folder.ends_with('\\')) folder += '\\';
    return folder + absolute.filename().string();
}

}  // namespace

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

void Exit(uint32_t code) {
    std::fflush(nullptr);
    if (code > 0xFF) {
        const char* fd = std::getenv(simhost_detail::kExitCodeFdEnv);
        struct stat st{};
        // Only the pipe Run gave us: a descriptor 3 we opened ourselves must never receive the code.
        if (fd != nullptr && std::string_view(fd) == std::to_string(simhost_detail::kExitCodeFd) &&
            ::fstat(simhost_detail::kExitCodeFd, &st) == 0 && S_ISFIFO(st.st_mode))
            while (::write(simhost_detail::kExitCodeFd, &code, sizeof code) < 0 && errno == EINTR) {
            }
    }
    std::exit(static_cast<int>(code & 0xFF));
}

Result<std::string> ExecutablePath() {
    std::string argv0 = RawArgv0();
    if (IsWindowsAbsolute(argv0) && simhost::MapPath(argv0)) return argv0;
    if (argv0.find('/') != std::string::npos)
        if (auto unmapped = UnmapLinuxPath(argv0)) return unmapped;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Fail(errors::Errorf("resolve executable path: {}", ec.message()));
    auto unmapped = simhost::UnmapPath(self);
    if (!unmapped)
        return Fail(errors::Wrap(unmapped.error(),
                                 "the running executable {} is not on the simulated host's drives: %w", self.string()));
    return unmapped;
}

std::string Argv0() {
    std::string argv0 = RawArgv0();
    if (argv0.find('/') != std::string::npos && !IsWindowsAbsolute(argv0))
        if (auto unmapped = UnmapLinuxPath(argv0)) return *unmapped;
    return argv0;
}

Result<bool> IsElevated() { return simhost::ProcessIsElevated(); }

}  // namespace kelvo::platform::process
