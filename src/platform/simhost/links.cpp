// Links on the simulated host are Linux symbolic links under drives/. A handle's own path
// (/proc/self/fd/N) is the path the kernel resolved, so comparing it with the path asked for shows any
// link that was crossed when the file was opened.
#include "platform/links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/simhost/host.h"
#include "platform/simhost/links_internal.h"
#include "platform/winerror.h"

namespace kelvo::platform::fs {

namespace stdfs = std::filesystem;

namespace simhost_links {

Error Refused(std::string_view path) { return errors::Wrap(WinError(kErrorStoppedOnSymlink), "open {}: %w", path); }

Error CheckHostPath(const stdfs::path& hostPath, std::string_view path) {
    stdfs::path root = TRY(simhost::Root());
    stdfs::path current = root;
    for (const auto& part : hostPath.lexically_relative(root)) {
        if (part == "." || part.empty()) continue;
        if (part == "..") return Refused(path);
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return {};
            return errors::Wrap(WinError(kErrorAccessDenied), "open {}: %w", path);
        }
        if (S_ISLNK(st.st_mode)) return Refused(path);
    }
    return {};
}

Error CheckOpened(int fd, const stdfs::path& hostPath, std::string_view path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return errors::Wrap(WinError(kErrorAccessDenied), "open {}: %w", path);
    std::error_code ec;
    stdfs::path opened = stdfs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    stdfs::path root = TRY(simhost::Root());
    stdfs::path realRoot = stdfs::canonical(root, ec);
    if (ec) return errors::Wrap(WinError(kErrorAccessDenied), "open {}: %w", path);
    stdfs::path expected = realRoot / hostPath.lexically_relative(root);
    if (opened != expected.lexically_normal()) return Refused(path);
    return {};
}

}  // namespace simhost_links

Error CheckNoLinks(std::string_view path) {
    stdfs::path host = TRY_WRAP(simhost::MapPath(path), "open {}: %w", path);
    return simhost_links::CheckHostPath(host, path);
}

Result<std::string> ReadOrdinaryFile(std::string_view path, size_t maxBytes) {
    stdfs::path host = TRY_WRAP(simhost::MapPath(path), "open {}: %w", path);
    int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return Fail(simhost_links::Refused(path));
        uint32_t code = errno == ENOENT ? kErrorFileNotFound : errno == ENOTDIR ? kErrorPathNotFound : kErrorAccessDenied;
        // A folder above that is a link still counts as one, whatever else went wrong.
        if (Error links = simhost_links::CheckHostPath(host, path)) return Fail(links);
        return Fail(errors::Wrap(WinError(code), "open {}: %w", path));
    }
    if (Error err = simhost_links::CheckOpened(fd, host, path)) {
        ::close(fd);
        return Fail(err);
    }
    std::string out;
    char buffer[64 * 1024];
    while (out.size() < maxBytes) {
        size_t want = std::min(sizeof buffer, maxBytes - out.size());
        ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return Fail(errors::Wrap(WinError(kErrorInvalidData), "read {}: %w", path));
        }
        if (got == 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return out;
}

}  // namespace kelvo::platform::fs
