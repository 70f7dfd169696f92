#include <filesystem>

#include "child_program.h"

namespace kelvo::test {

std::string PlaceTestChild(const TestHost& host) {
    const std::string windowsPath = "C:\\Tools\\kelvo-test-child.exe";
    const std::filesystem::path placed = host.HostPath(windowsPath);
    std::filesystem::create_directories(placed.parent_path());
    std::filesystem::create_symlink(KELVO_TEST_CHILD_PATH, placed);
    return windowsPath;
}

}  // namespace kelvo::test
