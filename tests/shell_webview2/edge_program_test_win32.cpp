// The browser window's program: an ordinary process may use Edge from the folders its environment
// names or the member's own copy; an elevated one only from the Program Files known folders, whatever
// the environment says, since everything else is the member's to change (Wine's token is elevated, the
// lookup is asked for both answers).
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/win32/wide.h"
#include "shell/edge_program.h"
#include "support/test_host.h"

namespace kelvo::shell {
namespace {

namespace stdfs = std::filesystem;

// FOLDERID_ProgramFilesX86 (knownfolders.h).
constexpr GUID kProgramFilesX86Folder = {0x7c5a40ef, 0xa0fb, 0x4bfc, {0x87, 0x4a, 0xc0, 0xf2, 0xe0, 0xb9, 0xfa, 0x8e}};

std::string PlantEdge(const std::string& folder) {
    std::string program = folder + "\\Microsoft\\Edge\\Application\\msedge.exe";
    stdfs::create_directories(stdfs::path(platform::win32::Widen(program)).parent_path());
    std::ofstream(stdfs::path(platform::win32::Widen(program))) << "MZ";
    return program;
}

std::string ProgramFilesX86() {
    PWSTR path = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(kProgramFilesX86Folder, 0, nullptr, &path)));
    std::string out = path != nullptr ? platform::win32::Narrow(path) : "";
    ::CoTaskMemFree(path);
    return out;
}

TEST(EdgeProgram, AnElevatedProcessTakesItFromProgramFilesOnly) {
    test::TestHost machine;
    std::string memberFolder = machine.ScratchDir() + "\\Member";
    std::string planted = PlantEdge(memberFolder);
    std::string local = machine.ScratchDir() + "\\Local";
    std::string localEdge = PlantEdge(local);
    machine.SetEnv("ProgramFiles(x86)", memberFolder);
    machine.SetEnv("ProgramFiles", memberFolder);
    machine.SetEnv("LOCALAPPDATA", local);
    machine.SetEnv("KELVO_SHELL_BROWSER", planted);

    // The member's process takes what its own environment names.
    Result<std::string> member = FindEdge(false);
    ASSERT_TRUE(member) << member.error().Message();
    EXPECT_EQ(*member, planted);
    machine.SetEnv("ProgramFiles(x86)", "");
    machine.SetEnv("ProgramFiles", "");
    machine.SetEnv("KELVO_SHELL_BROWSER", "");
    member = FindEdge(false);
    ASSERT_TRUE(member) << member.error().Message();
    EXPECT_EQ(*member, localEdge);

    // The elevated process ignores all of it.
    machine.SetEnv("ProgramFiles(x86)", memberFolder);
    machine.SetEnv("KELVO_SHELL_BROWSER", planted);
    Result<std::string> elevated = FindEdge(true);
    ASSERT_FALSE(elevated) << "an elevated process would start " << *elevated;
    EXPECT_EQ(elevated.error().Message(), "Microsoft Edge was not found");

    // ... and takes the computer's own Edge.
    std::string machineEdge = PlantEdge(ProgramFilesX86());
    elevated = FindEdge(true);
    std::error_code ignored;
    stdfs::remove_all(stdfs::path(platform::win32::Widen(ProgramFilesX86() + "\\Microsoft\\Edge")), ignored);
    ASSERT_TRUE(elevated) << elevated.error().Message();
    EXPECT_EQ(*elevated, machineEdge);
}

}  // namespace
}  // namespace kelvo::shell
