// Appending on Windows: FILE_APPEND_DATA without FILE_WRITE_DATA makes every WriteFile go to the end of
// the file atomically, and the sharing flags let the elevated copy of the client append at the same time.
#include "platform/append_file.h"

#include "platform/win32/links_internal.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::fs {

struct AppendFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
};

AppendFile::AppendFile(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile> AppendFile::Open(std::string_view path) {
    HANDLE file = ::CreateFileW(win32::Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(errors::Wrap(win32::LastError(), "open {}: %w", path));
    auto handle = std::make_unique<Handle>();
    handle->file = file;
    return AppendFile(std::string(path), std::move(handle));
}

Result<AppendFile> AppendFile::OpenWithoutLinks(std::string_view path) {
    // Checked first too, so that no file is even created behind a link; the check on the handle below
    // is the one a swap cannot slip past.
    TRY(win32_links::CheckPath(path));
    HANDLE file = ::CreateFileW(win32::Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(errors::Wrap(win32::LastError(), "open {}: %w", path));
    auto handle = std::make_unique<Handle>();
    handle->file = file;
    TRY(win32_links::CheckOpened(file, path));
    return AppendFile(std::string(path), std::move(handle));
}

Error AppendFile::Write(std::string_view bytes) {
    if (!handle_ || handle_->file == INVALID_HANDLE_VALUE)
        return errors::Wrap(WinError(kErrorInvalidHandle), "write {}: %w", path_);
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr))
            return errors::Wrap(win32::LastError(), "write {}: %w", path_);
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace kelvo::platform::fs
