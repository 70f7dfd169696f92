// Anything elevated starts programs only from machine folders and gives them a fixed environment, and
// reads its own variables from that environment: nothing of the member's PATH, TEMP, SVN_SSH or
// PSModulePath reaches a program that runs as administrator. The rule follows the token by itself;
// no caller has to switch it on, and none can switch it off.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/admin_folder.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_programs.h"
#include "platform/process.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"
#include "process_fixture.h"

namespace kelvo::test {
namespace {

namespace process = platform::process;
namespace stdfs = std::filesystem;

constexpr const char* kMachineChild = "C:\\Windows\\System32\\kelvo-test-child.exe";
constexpr const char* kDownloadedChild = "C:\\Users\\ana\\Downloads\\kelvo-test-child.exe";
constexpr const char* kMemberTemp = "C:\\Users\\ana\\AppData\\Local\\Temp";

class ElevatedProgramsTest : public ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        // Real copies: a symbolic link on the way is a place the member could change.
        for (const char* place : {kMachineChild, kDownloadedChild, "C:\\Users\\ana\\bin\\helper.exe"}) {
            MakeFolder(std::string(place).substr(0, std::string(place).rfind('\\')));
            stdfs::copy_file(KELVO_TEST_CHILD_PATH, ChildPath(place), stdfs::copy_options::overwrite_existing);
        }
        MakeFolder(kMemberTemp);
        ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [](nlohmann::json& host) {
            host["environment"] = {
                {"Path", "C:\\Users\\ana\\bin;C:\\Windows\\System32"},
                {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
                {"TEMP", kMemberTemp},
                {"TMP", kMemberTemp},
                {"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"},
                {"APPDATA", "C:\\Users\\ana\\AppData\\Roaming"},
                {"SystemRoot", "C:\\Users\\ana\\FakeWindows"},
                {"SVN_SSH", "C:\\Users\\ana\\bin\\helper.exe"},
                {"PSModulePath", "C:\\Users\\ana\\Documents\\WindowsPowerShell\\Modules"},
                {"COR_PROFILER_PATH", "C:\\Users\\ana\\bin\\profiler.dll"},
            };
            return Error();
        }));
    }
    void TearDown() override {
        Unelevate();
        ProcessTest::TearDown();
    }
    static void Elevate() { ::setenv(platform::simhost::kElevatedEnv, "1", 1); }
    static void Unelevate() { ::unsetenv(platform::simhost::kElevatedEnv); }

    static Result<process::RunResult> RunChild(const std::string& program, std::vector<std::string> args) {
        return process::Run(Context::Background(), {.program = program, .args = std::move(args)});
    }
    static nlohmann::json ChildEnvironment(const std::string& program) {
        auto result = RunChild(program, {"environment", "TEMP", "TMP", "PATH", "SystemRoot", "LOCALAPPDATA", "APPDATA",
                                         "SVN_SSH", "PSModulePath", "COR_PROFILER_PATH", "USERNAME"});
        if (!result) return {{"error", result.error().Message()}};
        return nlohmann::json::parse(result->stdoutBytes);
    }
};

TEST_F(ElevatedProgramsTest, AnElevatedProcessStartsProgramsOnlyFromMachineFolders) {
    // Not elevated: the member's own programs run as the member.
    for (const std::string& program : {std::string(kDownloadedChild), Child(), std::string(kMachineChild)}) {
        auto result = RunChild(program, {"exit", "0"});
        EXPECT_TRUE(result) << program << ": " << result.error().Message();
    }

    Elevate();
    // Whatever the caller asked before: switching the rule "off" only returns it to the token.
    platform::machine::RequireMachinePrograms(false);
    struct Case {
        std::string program;
        bool runs;
    } cases[] = {
        {kDownloadedChild, false},  // the member's Downloads folder: replaced at will
        {Child(), false},           // C:\Tools, and a link on the way
        {kMachineChild, true},
    };
    for (const Case& c : cases) {
        auto result = RunChild(c.program, {"exit", "0"});
        EXPECT_EQ(result.has_value(), c.runs) << c.program << (result ? "" : ": " + result.error().Message());
        if (!c.runs && !result) {
            EXPECT_TRUE(platform::HasWindowsError(result.error(), platform::kErrorAccessDenied)) << result.error().Message();
        }
        auto detached = process::StartDetached(c.program, {"exit", "0"});
        EXPECT_EQ(detached.has_value(), c.runs) << c.program;
        if (detached) {
            EXPECT_FALSE(process::WaitForProcessExit(Context::Background(), *detached, std::chrono::minutes(1)));
        }
    }
}

TEST_F(ElevatedProgramsTest, ABareNameIsLookedForOnTheMachinePathOnly) {
    auto asMember = RunChild("helper.exe", {"exit", "0"});
    ASSERT_TRUE(asMember) << asMember.error().Message();

    Elevate();
    auto asAdministrator = RunChild("helper.exe", {"exit", "0"});
    ASSERT_FALSE(asAdministrator);
    EXPECT_TRUE(platform::HasWindowsError(asAdministrator.error(), platform::kErrorFileNotFound))
        << asAdministrator.error().Message();
}

TEST_F(ElevatedProgramsTest, ProgramsStartedElevatedGetTheFixedEnvironment) {
    nlohmann::json member = ChildEnvironment(kMachineChild);
    EXPECT_EQ(member["TEMP"], kMemberTemp) << member.dump();
    EXPECT_EQ(member["SVN_SSH"], "C:\\Users\\ana\\bin\\helper.exe") << member.dump();

    Elevate();
    nlohmann::json elevated = ChildEnvironment(kMachineChild);
    ASSERT_FALSE(elevated.contains("error")) << elevated.dump();
    EXPECT_EQ(elevated["PATH"], "C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem");
    EXPECT_EQ(elevated["SystemRoot"], "C:\\Windows");
    EXPECT_EQ(elevated["USERNAME"], "ana");
    for (const char* unset : {"SVN_SSH", "PSModulePath", "COR_PROFILER_PATH"})
        EXPECT_TRUE(elevated[unset].is_null()) << unset << ": " << elevated.dump();
    const std::string temp = elevated["TEMP"].get<std::string>();
    EXPECT_TRUE(temp.starts_with("C:\\Windows\\Temp\\kelvo-elevated-") && temp.ends_with("\\Temp")) << temp;
    EXPECT_EQ(elevated["TMP"], temp);
    const std::string folder = temp.substr(0, temp.rfind('\\'));
    EXPECT_EQ(elevated["LOCALAPPDATA"], folder + "\\Local");
    EXPECT_EQ(elevated["APPDATA"], folder + "\\Roaming");

    // The folder is the administrators': a program of the member can put nothing there.
    Unelevate();
    Error write = platform::fs::WriteFile(temp + "\\setup.exe", "planted");
    EXPECT_TRUE(platform::HasWindowsError(write, platform::kErrorAccessDenied)) << write.Message();
}

TEST_F(ElevatedProgramsTest, TheElevatedProcessReadsTheFixedEnvironmentItself) {
    EXPECT_EQ(platform::env::Getenv("TEMP"), kMemberTemp);
    EXPECT_EQ(platform::env::TempDir().value_or(""), kMemberTemp);

    Elevate();
    const std::string temp = platform::env::Getenv("TEMP").value_or("");
    EXPECT_TRUE(temp.starts_with("C:\\Windows\\Temp\\kelvo-elevated-")) << temp;
    EXPECT_EQ(platform::env::TempDir().value_or(""), temp);
    // One folder for the whole process.
    EXPECT_EQ(platform::env::Getenv("TMP"), temp);
    const std::string folder = temp.substr(0, temp.rfind('\\'));
    EXPECT_EQ(platform::env::Getenv("LOCALAPPDATA"), folder + "\\Local");
    EXPECT_EQ(platform::env::Getenv("appdata"), folder + "\\Roaming");
    EXPECT_EQ(platform::env::Getenv("SystemRoot"), "C:\\Windows");
    EXPECT_EQ(platform::env::Getenv("SVN_SSH"), std::nullopt);
    EXPECT_EQ(platform::env::Getenv("PSModulePath"), std::nullopt);
    EXPECT_EQ(platform::env::ExpandEnvironment("%SystemRoot%\\x;%SVN_SSH%"), "C:\\Windows\\x;%SVN_SSH%");
}

TEST_F(ElevatedProgramsTest, MakingTheElevatedFolderRemovesThoseOfRunsOlderThanAWeek) {
    using namespace std::chrono_literals;
    Elevate();
    struct Case {
        std::string_view prefix;
        std::chrono::hours ago;
        bool removed;
    } cases[] = {
        {"kelvo-elevated-", 24h * 8, true},
        {"kelvo-elevated-", 24h * 6, false},
        {"kelvo-worker-", 24h * 8, false},  // the worker removes its own
    };
    std::vector<std::string> made;
    for (const Case& c : cases) {
        made.push_back(platform::adminfolder::Create(c.prefix).value());
        stdfs::last_write_time(ChildPath(made.back()), stdfs::file_time_type::clock::now() - c.ago);
    }

    const std::string temp = platform::env::Getenv("TEMP").value_or("");
    EXPECT_TRUE(temp.starts_with("C:\\Windows\\Temp\\kelvo-elevated-")) << temp;
    EXPECT_TRUE(platform::fs::Exists(temp));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(platform::fs::Exists(made[i]), !cases[i].removed) << made[i] << " of " << cases[i].ago.count() << " hours ago";
}

}  // namespace
}  // namespace kelvo::test
