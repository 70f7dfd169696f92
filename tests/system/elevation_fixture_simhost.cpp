#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "elevation_fixture.h"

namespace kelvo::test {

namespace stdfs = std::filesystem;

// A symbolic link on the host's drive: the program then runs under the link's name.
std::string PlaceElevationChild(const TestHost& host, const std::string& windowsPath) {
    stdfs::path link = host.HostPath(windowsPath);
    stdfs::create_directories(link.parent_path());
    stdfs::create_symlink(KELVO_TEST_ELEVATION_CHILD_PATH, link);
    return windowsPath;
}

bool NarrowsExistingFiles(const TestHost&) { return true; }

bool IsOwnerOnly(const TestHost& host, const std::string& windowsPath, std::string& why) {
    struct stat info {};
    if (::stat(host.HostPath(windowsPath).c_str(), &info) != 0) {
        why = "no such file";
        return false;
    }
    why = fmt::format("mode {:o}", info.st_mode & 0777);
    return (info.st_mode & 0777) == 0600;
}

}  // namespace kelvo::test
