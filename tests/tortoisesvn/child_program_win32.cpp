#include <gtest/gtest.h>

#include "child_program.h"
#include "core/windows_path.h"
#include "platform/fs.h"

namespace kelvo::test {

// Wine shows the Linux root as drive Z:.
std::string PlaceTestChild(const TestHost&) {
    std::string path = KELVO_TEST_CHILD_PATH;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

void PlaceTestChildAt(const TestHost& host, const std::string& windowsPath) {
    auto bytes = platform::fs::ReadFile(PlaceTestChild(host));
    ASSERT_TRUE(bytes) << bytes.error().Message();
    ASSERT_FALSE(platform::fs::MkdirAll(winpath::Dir(windowsPath)));
    ASSERT_FALSE(platform::fs::WriteFile(windowsPath, *bytes));
}

}  // namespace kelvo::test
