// The process facility's contract, run on both targets against the real test child program.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "child/tests_pattern.h"
#include "platform/process.h"
#include "platform/winerror.h"
#include "process_fixture.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;

process::RunOptions Options(const std::string& program, std::vector<std::string> args) {
    return process::RunOptions{.program = program, .args = std::move(args)};
}

TEST_F(ProcessTest, TenMebibytesOnEachPipeArriveWholeWithoutDeadlock) {
    constexpr uint64_t kBytes = 10 * 1024 * 1024;
    std::mutex mu;
    std::string observedOut, observedErr;
    size_t largestChunk = 0;
    auto options = Options(Child(), {"write", std::to_string(kBytes), std::to_string(kBytes)});
    options.observer = [&](std::string_view chunk, process::OutputStream stream) {
        std::lock_guard lock(mu);
        largestChunk = std::max(largestChunk, chunk.size());
        (stream == process::OutputStream::Stdout ? observedOut : observedErr).append(chunk);
    };
    auto [ctx, cancel] = WithTimeout(Context::Background(), 2min);
    auto result = process::Run(ctx, options);
    ASSERT_TRUE(result.has_value()) << result.error().Message();
    EXPECT_EQ(result->exitCode, 0u);
    ASSERT_EQ(result->stdoutBytes.size(), kBytes);
    ASSERT_EQ(result->stderrBytes.size(), kBytes);
    EXPECT_TRUE(result->stdoutBytes == PatternBytes(0, kBytes, 0)) << "stdout bytes differ";
    EXPECT_TRUE(result->stderrBytes == PatternBytes(0, kBytes, 1)) << "stderr bytes differ";
    EXPECT_TRUE(observedOut == result->stdoutBytes);
    EXPECT_TRUE(observedErr == result->stderrBytes);
    EXPECT_LE(largestChunk, process::kReadChunkBytes);
    cancel();
}

TEST_F(ProcessTest, ExitCodesAreReportedAndOnlyNonZeroIsAnExitError) {
    struct Case { uint32_t code; std::string_view message; } cases[] = {
        {0, ""}, {1, "exit status 1"}, {2, "exit status 2"}, {3010, "exit status 3010"},
    };
    for (auto [code, message] : cases) {
        auto result = process::Run(Context::Background(), Options(Child(), {"exit", std::to_string(code), "out", "err"}));
        ASSERT_TRUE(result.has_value()) << code << ": " << result.error().Message();
        EXPECT_EQ(result->exitCode, code);
        EXPECT_EQ(result->stdoutBytes, "out");
        EXPECT_EQ(result->stderrBytes, "err");
        Error err = result->ExitErr();
        EXPECT_EQ(err.Message(), message);
        if (code != 0) {
            auto* exit = errors::As<process::ExitError>(errors::Wrap(err, "run tool: %w"));
            ASSERT_NE(exit, nullptr) << code;
            EXPECT_EQ(exit->Code(), code);
        }
    }
}

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
    std::vector<std::vector<std::string>> cases = {
        {},
        {"plain", "C:\\Temp\\file.bin"},
        {"with space", "two  spaces", " ", "\ttab", "tab\tinside"},
        {"quote\"inside", "\"", "\"\"", "\"quoted\"", "a\\\"b", "a\\\\\"b"},
        {"trailing\\", "C:\\My Files\\", "C:\\My Files\\\\", "\\\\server\\share\\"},
        {"", "between", "", ""},
        {"--handoff", "C:\\Users\\ana\\AppData\\Local\\Temp\\kelvo handoff\\x.bin"},
        {"line\nbreak", "ünïcödé €", "日本語 テキスト"},
        {"%PATH%", "&|<>^", "!bang!"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> childArgs = {"argv"};
        childArgs.insert(childArgs.end(), args.begin(), args.end());
        auto result = process::Run(Context::Background(), Options(Child(), childArgs));
        ASSERT_TRUE(result.has_value()) << result.error().Message();
        ASSERT_EQ(result->exitCode, 0u) << result->stderrBytes;
        EXPECT_EQ(nlohmann::json::parse(result->stdoutBytes), nlohmann::json(args)) << result->stdoutBytes;
    }
}

TEST_F(ProcessTest, AProgramThatDoesNotExistIsAnErrorWithCodeTwo) {
    std::string missingInFolder = Scratch() + "\\missing-tool.exe";
    std::string cases[] = {missingInFolder, "kelvo-no-such-program.exe", "kelvo-no-such-program"};
    for (const std::string& program : cases) {
        auto result = process::Run(Context::Background(), Options(program, {"x"}));
        ASSERT_FALSE(result.has_value()) << program;
        EXPECT_EQ(platform::WindowsErrorCode(result.error()), platform::kErrorFileNotFound) << result.error().Message();
        EXPECT_NE(result.error().Message().find(program), std::string::npos) << result.error().Message();
    }
}

TEST_F(ProcessTest, FoldersAndBatchFilesAreNotStarted) {
    MakeFolder(Scratch() + "\\folder.exe");
    WriteFile(Scratch() + "\\script.cmd", "@echo hello\r\n");
    WriteFile(Scratch() + "\\script.bat", "@echo hello\r\n");
    struct Case { std::string program; uint32_t code; } cases[] = {
        {Scratch() + "\\folder.exe", platform::kErrorAccessDenied},
        {Scratch() + "\\script.cmd", platform::kErrorBadExeFormat},
        {Scratch() + "\\SCRIPT.BAT", platform::kErrorBadExeFormat},
    };
    for (const auto& [program, code] : cases) {
        auto result = process::Run(Context::Background(), Options(program, {}));
        ASSERT_FALSE(result.has_value()) << program;
        EXPECT_EQ(platform::WindowsErrorCode(result.error()), code) << program << ": " << result.error().Message();
    }
}

TEST_F(ProcessTest, ABareNameIsFoundAlongPath) {
    for (std::string name : {ChildName(), "kelvo-test-child", "KELVO-TEST-CHILD.EXE"}) {
        auto result = process::Run(Context::Background(), Options(name, {"exit", "7"}));
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error().Message();
        EXPECT_EQ(result->exitCode, 7u) << name;
    }
}

TEST_F(ProcessTest, AChildStillRunningAtTheDeadlineIsKilledAndTheDeadlineIsTheResult) {
    for (std::string mode : {"sleep", "grandchild-sleep"}) {
        auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
        auto result = process::Run(ctx, Options(Child(), {mode}));
        ASSERT_FALSE(result.has_value()) << mode << " exited " << result->exitCode;
        EXPECT_TRUE(errors::Is(result.error(), context::DeadlineExceeded())) << result.error().Message();
        EXPECT_EQ(result.error().Message(), "context deadline exceeded");
        cancel();
    }
}

TEST_F(ProcessTest, CancellationWinsEvenWhenTheChildExitsWithZero) {
    // The observer cancels as soon as the child speaks; the child then exits 0 by itself or by the
    // kill. Either way the context ended before Run returned, so its error is the result.
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto options = Options(Child(), {"exit", "0", "done"});
    options.observer = [cancel = cancel](std::string_view, process::OutputStream) { cancel(); };
    auto result = process::Run(ctx, options);
    ASSERT_FALSE(result.has_value()) << "exited " << result->exitCode;
    EXPECT_EQ(result.error().Message(), "context canceled");
}

TEST_F(ProcessTest, CancellingAHangingChildEndsTheRun) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto options = Options(Child(), {"print-sleep", "ready"});
    options.observer = [cancel = cancel](std::string_view, process::OutputStream) { cancel(); };
    auto result = process::Run(ctx, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(errors::Is(result.error(), context::Canceled()));
}

TEST_F(ProcessTest, AnEndedContextStartsNothing) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    std::string marker = Scratch() + "\\started.json";
    auto result = process::Run(ctx, Options(Child(), {"identity", ChildPath(marker)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(), "context canceled");
    EXPECT_FALSE(FileExists(marker));
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    auto result = process::Run(ctx, Options(Child(), {"stdin"}));
    ASSERT_TRUE(result.has_value()) << result.error().Message();
    EXPECT_EQ(result->stdoutBytes, "0");
    cancel();
}

// A password handed to svn's --password-from-stdin travels this way: whole, then the end of input, and a
// child that never reads (or has already ended) neither blocks the run nor ends this process.
TEST_F(ProcessTest, StandardInputCarriesTheGivenBytesThenEnds) {
    const std::string large(1 << 20, 'k');
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        std::string want;
    } cases[] = {
        {"a password line", {"stdin-echo"}, "s3cr\xC3\xA9t pass\n", "s3cr\xC3\xA9t pass\n"},
        {"a mebibyte read back whole", {"stdin-echo"}, large, large},
        {"a mebibyte the child never reads", {"exit", "0"}, large, ""},
    };
    for (const Case& c : cases) {
        auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
        process::RunOptions options = Options(Child(), c.args);
        options.standardInput = c.input;
        auto result = process::Run(ctx, options);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Message();
        EXPECT_EQ(result->exitCode, 0u) << c.name;
        EXPECT_EQ(result->stdoutBytes.size(), c.want.size()) << c.name;
        EXPECT_TRUE(result->stdoutBytes == c.want) << c.name;
        cancel();
    }
}

TEST_F(ProcessTest, TheWorkingFolderIsTheOneAsked) {
    WriteFile(Scratch() + "\\note.txt", "from the scratch folder");
    auto options = Options(Child(), {"cat", "note.txt"});
    options.workingFolder = Scratch();
    auto result = process::Run(Context::Background(), options);
    ASSERT_TRUE(result.has_value()) << result.error().Message();
    EXPECT_EQ(result->exitCode, 0u);
    EXPECT_EQ(result->stdoutBytes, "from the scratch folder");

    options.workingFolder = Scratch() + "\\no-such-folder";
    EXPECT_FALSE(process::Run(Context::Background(), options).has_value());
}

TEST_F(ProcessTest, TheChildKnowsItsPathIdAndElevation) {
    std::string file = Scratch() + "\\identity.json";
    auto result = process::Run(Context::Background(), Options(Child(), {"identity", ChildPath(file)}));
    ASSERT_TRUE(result.has_value()) << result.error().Message();
    ASSERT_EQ(result->exitCode, 0u) << result->stderrBytes;
    auto identity = nlohmann::json::parse(result->stdoutBytes);
    EXPECT_EQ(identity["pid"], result->pid);
    EXPECT_EQ(identity["exe"], Child());
    EXPECT_EQ(identity["argv0"], Child());
    auto elevated = process::IsElevated();
    ASSERT_TRUE(elevated.has_value());
    EXPECT_EQ(identity["elevated"], *elevated);
}

TEST_F(ProcessTest, WaitForProcessExitEndsWithTheProcessTheTimeOutOrTheContext) {
    // A process that already ended (Run reaped it) counts as ended.
    auto finished = process::Run(Context::Background(), Options(Child(), {"exit", "0"}));
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(process::WaitForProcessExit(Context::Background(), finished->pid, 10s));

    std::string release = Scratch() + "\\release";
    auto pid = process::StartDetached(Child(), {"wait-for-file", ChildPath(release)});
    ASSERT_TRUE(pid.has_value()) << pid.error().Message();

    Error timedOut = process::WaitForProcessExit(Context::Background(), *pid, 50ms);
    auto* timeout = errors::As<process::WaitTimeoutError>(timedOut);
    ASSERT_NE(timeout, nullptr) << timedOut.Message();
    EXPECT_EQ(timeout->Pid(), *pid);
    EXPECT_EQ(timedOut.Message(), "timed out waiting for process " + std::to_string(*pid));

    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread canceller([cancel = cancel] { std::this_thread::sleep_for(50ms), cancel(); });
    Error cancelled = process::WaitForProcessExit(ctx, *pid, 1min);
    EXPECT_TRUE(errors::Is(cancelled, context::Canceled())) << cancelled.Message();

    WriteFile(release, "");
    EXPECT_FALSE(process::WaitForProcessExit(Context::Background(), *pid, 1min));
}

TEST_F(ProcessTest, StartDetachedReportsAMissingProgram) {
    auto pid = process::StartDetached(Scratch() + "\\missing-tool.exe", {});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(platform::WindowsErrorCode(pid.error()), platform::kErrorFileNotFound);
}

TEST_F(ProcessTest, ConcurrentRunsKeepTheirOutputApart) {
    constexpr int kRuns = 6;
    std::vector<std::string> outputs(kRuns);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kRuns; ++i)
            threads.emplace_back([&, i] {
                auto result = process::Run(Context::Background(),
                                           Options(Child(), {"exit", std::to_string(i), "run " + std::to_string(i)}));
                outputs[i] = result ? result->stdoutBytes + "/" + std::to_string(result->exitCode) : result.error().Message();
            });
    }
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(outputs[i], "run " + std::to_string(i) + "/" + std::to_string(i));
}

}  // namespace
}  // namespace kelvo::test
