// The kelvo-simhost program as a developer runs it.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace stdfs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

stdfs::path ToolPath() {
    const char* build = std::getenv("KELVO_BUILD_DIR");
    return stdfs::path(build ? build : ".") / "kelvo-simhost";
}

// Arguments here are fixed test strings without shell metacharacters other than single quotes.
ToolRun RunTool(const std::string& args) {
    ToolRun run;
    std::string command = ToolPath().string() + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class SimhostTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stdfs::exists(ToolPath())) << ToolPath() << " is not built";
        char tmpl[] = "/tmp/kelvo-tool-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { stdfs::remove_all(dir); }
    stdfs::path dir;
};

TEST_F(SimhostTool, InitMakesAHostAndSaysWhat) {
    ToolRun run = RunTool("init " + (dir / "pc").string() + " --computer-name LAB-PC-07 --user maria --consent decline");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("LAB-PC-07"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("MachineGuid"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("KELVO_SIMHOST=" + (dir / "pc").string()), std::string::npos) << run.output;
    std::ifstream in(dir / "pc/host.json");
    auto host = nlohmann::json::parse(in);
    EXPECT_EQ(host["computer_name"], "LAB-PC-07");
    EXPECT_EQ(host["user"], "maria");
    EXPECT_EQ(host["consent"], "decline");
    EXPECT_TRUE(stdfs::is_directory(dir / "pc/drives/c/Users/maria/AppData/Roaming"));

    ToolRun again = RunTool("init " + (dir / "pc").string());
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_NE(again.output.find("--force"), std::string::npos) << again.output;
    EXPECT_EQ(RunTool("init " + (dir / "pc").string() + " --force").exitCode, 0);
}

TEST_F(SimhostTool, DrivesGetTheirTypeAndRoom) {
    ToolRun run = RunTool("init " + (dir / "pc").string() + " --drive c:fixed:1048576 --drive E:removable");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("drive c: fixed, 1048576 bytes free"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("drive E: removable"), std::string::npos) << run.output;
    std::ifstream in(dir / "pc/host.json");
    auto host = nlohmann::json::parse(in);
    EXPECT_EQ(host["drives"], nlohmann::json::parse(R"({"c": {"type": "fixed", "free_bytes": 1048576},
                                                        "e": {"type": "removable"}})"));
    EXPECT_TRUE(stdfs::is_directory(dir / "pc/drives/e"));
}

// Windows lets a computer be named with letters of any script; its host-name functions report the name
// as typed, so the simulated computer takes such a name too.
TEST_F(SimhostTool, ComputerNamesAreCheckedAsWindowsChecksThem) {
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"B\xC3\xBCro-PC", true},                  // u with diaeresis
        {"\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91-01", true},  // Greek letters
        {"PC-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},  // 12 characters, 20 bytes
        {"ABCDEFGHIJKLMNOP", false},                 // 16 characters
        {"2026", false},                             // only digits
        {"B\xC3\xBCro_PC", false},                 // underscore
        {"B\xC3\xBCro\xE2\x80\x94PC", false},       // em dash
        {"Bro\xFF", false},                          // not UTF-8
    };
    for (const auto& c : cases) {
        stdfs::path host = dir / "pc";
        ToolRun run = RunTool("init " + host.string() + " --force --computer-name '" + c.name + "'");
        EXPECT_EQ(run.exitCode, c.accepted ? 0 : 1) << c.name << "\n" << run.output;
        if (!c.accepted) {
            EXPECT_NE(run.output.find("is not a Windows computer name"), std::string::npos) << run.output;
            continue;
        }
        std::ifstream in(host / "host.json");
        EXPECT_EQ(nlohmann::json::parse(in)["computer_name"], c.name);
    }
}

TEST_F(SimhostTool, BadCommandLinesShowUsage) {
    struct Case { std::string args; int exitCode; } cases[] = {
        {"", 2},
        {"start " + dir.string(), 2},
        {"init", 2},
        {"init " + dir.string() + " --consent", 2},
        {"init " + dir.string() + " --colour blue", 2},
        {"init " + (dir / "x").string() + " --consent maybe", 1},
        {"init " + (dir / "y").string() + " --drive d", 2},
        {"init " + (dir / "y").string() + " --drive d:fixed:lots", 2},
        {"init " + (dir / "y").string() + " --drive d:floppy", 1},
        {"init " + (dir / "y").string() + " --drive 1:fixed", 1},
    };
    for (const auto& c : cases) {
        ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
        EXPECT_FALSE(run.output.empty()) << c.args;
    }
}

}  // namespace
