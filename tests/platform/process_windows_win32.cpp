// The real Windows side of the process facility, under Wine: cmd.exe children, handle inheritance and
// the "runas" start. Wine always runs elevated and shows no administrator prompt, so a refusal can
// only be tested on the simulated host.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/winerror.h"
#include "process_fixture.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;

TEST_F(ProcessTest, CmdChildrenGiveTheirOutputAndExitCodes) {
    struct Case { std::vector<std::string> args; uint32_t code; std::string_view out, err; } cases[] = {
        {{"/c", "echo hello"}, 0, "hello\r\n", ""},
        {{"/c", "exit 3010"}, 3010, "", ""},
        // cmd keeps the spaces before the redirection and before "&" as part of the echoed text.
        {{"/c", "echo oops 1>&2 & exit 2"}, 2, "", "oops  \r\n"},
    };
    for (const auto& c : cases) {
        auto result = process::Run(Context::Background(), {.program = "cmd.exe", .args = c.args});
        ASSERT_TRUE(result.has_value()) << result.error().Message();
        EXPECT_EQ(result->exitCode, c.code) << c.args[1];
        EXPECT_EQ(result->stdoutBytes, c.out) << c.args[1];
        EXPECT_EQ(result->stderrBytes, c.err) << c.args[1];
    }
}

TEST_F(ProcessTest, WineRunsElevated) {
    auto elevated = process::IsElevated();
    ASSERT_TRUE(elevated.has_value()) << elevated.error().Message();
    EXPECT_TRUE(*elevated);
}

TEST_F(ProcessTest, RunasStartsTheCopyWithItsArguments) {
    // Wine has no prompt: "runas" just starts the program, so only the approved path is seen here.
    std::string file = Scratch() + "\\runas identity.json";
    Error err = process::RelaunchElevated(Context::Background(), Child(), {"identity", file});
    ASSERT_FALSE(err) << err.Message();
    std::string text;
    for (int i = 0; i < 1000 && text.empty(); ++i) {
        if (FileExists(file)) text = ReadFile(file);
        else std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(text.empty());
    auto identity = nlohmann::json::parse(text);
    EXPECT_EQ(identity["elevated"], true);
    EXPECT_FALSE(process::WaitForProcessExit(Context::Background(), identity["pid"].get<uint32_t>(), 1min));
}

TEST_F(ProcessTest, RunasOfAMissingProgramFails) {
    Error err = process::RelaunchElevated(Context::Background(), Scratch() + "\\missing-tool.exe", {});
    ASSERT_TRUE(err);
    EXPECT_EQ(platform::WindowsErrorCode(err), platform::kErrorFileNotFound) << err.Message();
}

TEST_F(ProcessTest, OnlyThePipeEndsAreInherited) {
    // Wine ignores PROC_THREAD_ATTRIBUTE_HANDLE_LIST and hands every inheritable handle to the child,
    // so the filtering can only be shown on Windows itself.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine does not honour the inherited-handle list";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::string number = std::to_string(reinterpret_cast<uintptr_t>(event));
    auto result = process::Run(Context::Background(), {.program = Child(), .args = {"inherited", number}});
    CloseHandle(event);
    ASSERT_TRUE(result.has_value()) << result.error().Message();
    EXPECT_EQ(nlohmann::json::parse(result->stdoutBytes)[number], false) << result->stdoutBytes;
}

}  // namespace
}  // namespace kelvo::test
