// The simulated host's link checks, shared by its file facilities (links.cpp, append_file.cpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelvo::platform::fs::simhost_links {

// ERROR_STOPPED_ON_SYMLINK for path.
Error Refused(std::string_view path);
// 681 when a component of hostPath below the host folder is a symbolic link (missing ones end the walk).
Error CheckHostPath(const std::filesystem::path& hostPath, std::string_view path);
// The opened fd is a regular file and the kernel reached it at hostPath itself, through no link.
Error CheckOpened(int fd, const std::filesystem::path& hostPath, std::string_view path);

}  // namespace kelvo::platform::fs::simhost_links
