#include "tortoisesvn/file_tests.h"

#include "platform/fs.h"

namespace kelvo::tortoisesvn {

bool fileExists(std::string_view path) {
    if (path.empty()) return false;
    auto info = platform::fs::Stat(path);
    return info && !info->isDir;
}

bool directoryExists(std::string_view path) {
    if (path.empty()) return false;
    auto info = platform::fs::Stat(path);
    return info && info->isDir;
}

}  // namespace kelvo::tortoisesvn
