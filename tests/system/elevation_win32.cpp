// The relaunch command line read back by the Windows parser itself (CommandLineToArgvW), as the
// elevated copy reads it.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/wide.h"
#include "system/elevation.h"

namespace kelvo::system {
namespace {

std::vector<std::string> ParsedByWindows(const std::string& commandLine) {
    int count = 0;
    std::wstring wide = platform::win32::Widen(commandLine);
    wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> out;
    if (argv == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(platform::win32::Narrow(argv[i]));
    LocalFree(argv);
    return out;
}

TEST(JoinWindowsArgs, TheWindowsParserGivesBackEveryArgument) {
    std::vector<std::vector<std::string>> cases = {
        {"--handoff", R"(C:\Users\ana\AppData\Local\Temp\kelvo-connect-handoff-setup-4242.bin)"},
        {"--handoff", R"(C:\Users\Ana Maria\AppData\Local\Temp\kelvo-connect-handoff-setup-4242.bin)"},
        {"--handoff", R"(C:\My Files\)"},
        {"--handoff", R"(C:\Users\Jürgen\Temp\k.bin)"},
        {"", R"(a"b)", R"(a\"b)", R"(a\\"b)", "\t", " ", R"(x y\\)", R"(\\server\share\)"},
        {R"(end with one\)", R"(end with two\\)", R"(no\space\)", R"(")", R"("")"},
    };
    for (const auto& args : cases) {
        std::string line = joinWindowsArgs(args);
        EXPECT_EQ(ParsedByWindows("setup.exe " + line), args) << line;
    }
}

}  // namespace
}  // namespace kelvo::system
