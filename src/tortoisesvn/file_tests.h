// The two file tests the package uses wherever it looks at a path on disk.
#pragma once

#include <string_view>

namespace kelvo::tortoisesvn {

// True when path is not empty, its status can be read and it is not a folder. Any failure gives false.
[[nodiscard]] bool fileExists(std::string_view path);
// True when path is not empty, its status can be read and it is a folder. Any failure gives false.
[[nodiscard]] bool directoryExists(std::string_view path);

}  // namespace kelvo::tortoisesvn
