// Appending on the simulated host: the Windows path is mapped under drives/ and opened with O_APPEND.
#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/simhost/admin_folders.h"
#include "platform/simhost/host.h"
#include "platform/simhost/links_internal.h"
#include "platform/winerror.h"

namespace kelvo::platform::fs {

struct AppendFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

uint32_t codeForErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return kErrorAccessDenied;
        default: return kErrorInvalidParameter;
    }
}

}  // namespace

AppendFile::AppendFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile> AppendFile::Open(std::string_view path) {
    auto hostPath = TRY_WRAP(simhost::MapPath(path), "open {}: %w", path);
    TRY_WRAP(simhost::CheckChange(hostPath), "open {}: %w", path);
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(errors::Wrap(WinError(codeForErrno(errno)), "open {}: %w", path));
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    return AppendFile(std::string(path), std::move(handle));
}

Result<AppendFile> AppendFile::OpenWithoutLinks(std::string_view path) {
    auto hostPath = TRY_WRAP(simhost::MapPath(path), "open {}: %w", path);
    TRY_WRAP(simhost::CheckChange(hostPath), "open {}: %w", path);
    // Checked first too, so that no file is even created behind a link; the check on the handle below
    // is the one a swap cannot slip past.
    TRY(simhost_links::CheckHostPath(hostPath, path));
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ELOOP) return Fail(simhost_links::Refused(path));
        if (Error links = simhost_links::CheckHostPath(hostPath, path)) return Fail(links);
        return Fail(errors::Wrap(WinError(codeForErrno(errno)), "open {}: %w", path));
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    TRY(simhost_links::CheckOpened(fd, hostPath, path));
    return AppendFile(std::string(path), std::move(handle));
}

Error AppendFile::Write(std::string_view bytes) {
    if (!handle_ || handle_->fd < 0) return errors::Wrap(WinError(kErrorInvalidHandle), "write {}: %w", path_);
    // With O_APPEND each write() goes to the end as one piece; a short write continues at the new end.
    while (!bytes.empty()) {
        ssize_t written = ::write(handle_->fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errors::Wrap(WinError(codeForErrno(errno)), "write {}: %w", path_);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

}  // namespace kelvo::platform::fs
