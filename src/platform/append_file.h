// A file opened for appending, shared with other processes that append to it at the same time (the
// diagnostic log written by the window instance and its elevated copy). Every Write lands at the end
// of the file as one piece (O_APPEND / FILE_APPEND_DATA), so entries of two processes never overwrite
// each other.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::fs {

class AppendFile {
public:
    // Opens path for appending, creating it when missing (the folder must exist: code 3 otherwise).
    [[nodiscard]] static Result<AppendFile> Open(std::string_view path);
    // The same, never through a link (see platform/links.h): a link at the file or at any folder above
    // it is refused with ERROR_STOPPED_ON_SYMLINK (681), checked on the opened handle; so is a path that
    // names a folder or device (5).
    [[nodiscard]] static Result<AppendFile> OpenWithoutLinks(std::string_view path);

    AppendFile(AppendFile&&) noexcept;
    AppendFile& operator=(AppendFile&&) noexcept;
    ~AppendFile();

    // Appends bytes at the current end of the file.
    [[nodiscard]] Error Write(std::string_view bytes);
    const std::string& Path() const { return path_; }

    struct Handle;  // the OS handle, defined by each implementation

private:
    AppendFile(std::string path, std::unique_ptr<Handle> handle);
    std::string path_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace kelvo::platform::fs
