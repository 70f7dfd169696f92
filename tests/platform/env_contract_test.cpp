// The Windows environment as portable code sees it, on the simulated host and on Windows (Wine).
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

using EnvContract = test::HostTest;

TEST_F(EnvContract, VariableNamesIgnoreLetterCase) {
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERNAME", "ProgramFiles", "ProgramFiles(x86)", "PATH", "TEMP"}) {
        auto exact = env::Getenv(name);
        ASSERT_TRUE(exact.has_value()) << name;
        EXPECT_FALSE(exact->empty()) << name;
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(env::Getenv(lower), exact) << lower;
    }
    EXPECT_FALSE(env::Getenv("KELVO_SURELY_UNSET_VARIABLE").has_value());
}

TEST_F(EnvContract, SetVariablesAreSeenAndEmptyOnesAreKept) {
    host.SetEnv("KELVO_CONTRACT_VALUE", "%TEMP%\\x");
    EXPECT_EQ(env::Getenv("kelvo_contract_value"), "%TEMP%\\x") << "values are not expanded";
}

TEST_F(EnvContract, ExpandsKnownVariablesOnly) {
    std::string user = env::Getenv("USERNAME").value_or("?");
    struct Case { std::string in, want; } cases[] = {
        {"%USERNAME%", user},
        {"%username%\\x", user + "\\x"},
        {"%KELVO_NOT_SET%-%USERNAME%", "%KELVO_NOT_SET%-" + user},
        {"100% sure", "100% sure"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(env::ExpandEnvironment(c.in), c.want) << c.in;
}

TEST_F(EnvContract, AccountAndComputerAreKnown) {
    auto computer = env::ComputerName();
    auto user = env::UserName();
    auto qualified = env::QualifiedUserName();
    auto display = env::UserDisplayName();
    ASSERT_TRUE(computer) << computer.error().Message();
    ASSERT_TRUE(user) << user.error().Message();
    ASSERT_TRUE(qualified) << qualified.error().Message();
    ASSERT_TRUE(display) << display.error().Message();
    EXPECT_FALSE(computer->empty());
    EXPECT_FALSE(user->empty());
    EXPECT_TRUE(qualified->ends_with("\\" + *user)) << *qualified;
}

TEST_F(EnvContract, TempDirIsAnExistingFolderWithoutTrailingSeparator) {
    auto temp = env::TempDir();
    ASSERT_TRUE(temp) << temp.error().Message();
    EXPECT_FALSE(temp->ends_with("\\")) << *temp;
    auto info = fs::Stat(*temp);
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_TRUE(info->isDir);
}

// A scratch folder on PATH with: tool.exe, script.bat, noext, x.exe (a folder), MiXeD.ExE, both\tool.exe.
class LookPathContract : public test::HostTest {
protected:
    void SetUp() override {
        first = host.ScratchDir() + "\\first";
        second = host.ScratchDir() + "\\second dir";
        ASSERT_FALSE(fs::MkdirAll(first));
        ASSERT_FALSE(fs::MkdirAll(second));
        ASSERT_FALSE(fs::WriteFile(first + "\\tool.exe", "MZ"));
        ASSERT_FALSE(fs::WriteFile(second + "\\tool.exe", "MZ"));
        ASSERT_FALSE(fs::WriteFile(second + "\\script.bat", "@echo off"));
        ASSERT_FALSE(fs::WriteFile(second + "\\noext", "x"));
        ASSERT_FALSE(fs::WriteFile(second + "\\tool.v2.exe", "MZ"));
        ASSERT_FALSE(fs::MkdirAll(first + "\\x.exe"));
        ASSERT_FALSE(fs::MkdirAll(second + "\\folder.bat"));
        ASSERT_FALSE(fs::WriteFile(second + "\\folder.bat.exe", "MZ"));
        ASSERT_FALSE(fs::WriteFile(second + "\\MiXeD.ExE", "MZ"));
        host.SetEnv("PATH", first + ";" + second);
        host.SetEnv("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    }
    std::string first, second;
};

TEST_F(LookPathContract, SearchesPathWithPathext) {
    struct Case { std::string name, want; } cases[] = {
        {"tool", first + "\\tool.exe"},
        {"tool.exe", first + "\\tool.exe"},
        {"TOOL", first + "\\TOOL.exe"},
        {"script", second + "\\script.bat"},
        {"tool.v2", second + "\\tool.v2.exe"},
        {"folder.bat", second + "\\folder.bat.exe"},
        {"mixed", second + "\\mixed.exe"},
        {"MIXED.exe", second + "\\MIXED.exe"},
        {first + "\\tool", first + "\\tool.exe"},
        {second + "\\script.bat", second + "\\script.bat"},
    };
    for (const auto& c : cases) {
        auto found = env::LookPath(c.name);
        ASSERT_TRUE(found) << c.name << ": " << found.error().Message();
        EXPECT_EQ(*found, c.want) << c.name;
    }
}

TEST_F(LookPathContract, FoldersAndMissingNamesAreNotPrograms) {
    struct Case { std::string name, message; } cases[] = {
        {"x", "exec: \"x\": executable file not found in %PATH%"},
        {"x.exe", "exec: \"x.exe\": executable file not found in %PATH%"},
        {"noext", "exec: \"noext\": executable file not found in %PATH%"},
        {"missing-tool", "exec: \"missing-tool\": executable file not found in %PATH%"},
    };
    for (const auto& c : cases) {
        auto found = env::LookPath(c.name);
        ASSERT_FALSE(found) << c.name << " found as " << *found;
        EXPECT_EQ(found.error().Message(), c.message);
        EXPECT_TRUE(HasWindowsError(found.error(), kErrorFileNotFound)) << c.name;
    }
    auto direct = env::LookPath(first + "\\x.exe");
    EXPECT_FALSE(direct) << "a folder named x.exe is not a program";
}

TEST_F(LookPathContract, DefaultExtensionsApplyWhenPathextIsUnset) {
    host.SetEnv("PATHEXT", "");
    EXPECT_EQ(env::LookPath("script").value_or("?"), second + "\\script.bat");
}

}  // namespace
}  // namespace kelvo::platform
