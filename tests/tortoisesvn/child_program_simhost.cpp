#include <filesystem>

#include "child_program.h"

namespace kelvo::test {

std::string PlaceTestChild(const TestHost& host) {
    const std::string windowsPath = "C:\\Tools\\kelvo-test-child.exe";
    PlaceTestChildAt(host, windowsPath);
    return windowsPath;
}

void PlaceTestChildAt(const TestHost& host, const std::string& windowsPath) {
    const std::filesystem::path placed = host.HostPath(windowsPath);
    std::filesystem::create_directories(placed.parent_path());
    std::filesystem::create_symlink(KELVO_TEST_CHILD_PATH, placed);
}

}  // namespace kelvo::test
