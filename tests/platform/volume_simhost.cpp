// Drives of the simulated computer: their type and room as host.json describes them (a fixed disk with
// the Linux file system's room otherwise), and the system folders as Windows records them.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/simhost/host.h"
#include "platform/volume.h"
#include "support/test_host.h"

namespace kelvo::platform::volume {
namespace {

class Volume : public test::HostTest {
protected:
    void describe(const std::string& letter, nlohmann::json description) {
        std::filesystem::create_directories(host.Root() / "drives" / letter);
        ASSERT_FALSE(simhost::UpdateHostFile("host.json", [&](nlohmann::json& doc) {
            doc["drives"][letter] = description;
            return Error();
        }));
    }
};

TEST_F(Volume, DriveTypesFollowTheHostsDescription) {
    describe("e", {{"type", "removable"}});
    describe("n", {{"type", "remote"}});
    struct Case {
        std::string path;
        DriveType want;
    } cases[] = {
        {"C:\\Kelvorn", DriveType::Fixed}, {"c:/Users", DriveType::Fixed},   {"E:\\Kelvo", DriveType::Removable},
        {"n:\\share", DriveType::Remote},  {"Q:\\Kelvo", DriveType::NoRootDir}, {"Kelvo", DriveType::Unknown},
        {"\\\\srv\\share\\x", DriveType::Unknown}, {"C:relative", DriveType::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(TypeOfDrive(c.path), c.want) << c.path;
    EXPECT_EQ(DriveTypeName(DriveType::Removable), "removable");
}

TEST_F(Volume, FreeBytesAreTheDescribedOnesOrTheFileSystems) {
    auto measured = FreeBytes("C:\\Users");
    ASSERT_TRUE(measured) << measured.error().Message();
    EXPECT_GT(*measured, 0u);
    describe("c", {{"type", "fixed"}, {"free_bytes", 4096}});
    EXPECT_EQ(FreeBytes("C:\\Users").value_or(0), 4096u);
    EXPECT_FALSE(FreeBytes("C:\\Users\\nobody-here")) << "the folder must exist";
}

TEST_F(Volume, SystemFoldersAreWhatWindowsRecords) {
    EXPECT_EQ(SystemFolders(), (std::vector<std::string>{"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)"}));
}

}  // namespace
}  // namespace kelvo::platform::volume
