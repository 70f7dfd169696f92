// The approval checks on a real folder of this computer: a data folder setup can use, room on its drive
// for what is not there yet, and sizes worded as the page words them.
#include <gtest/gtest.h>

#include "app/approval_checks.h"
#include "platform/fs.h"
#include "platform/volume.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

namespace fs = platform::fs;

TEST(ApprovalSizes, AreWordedAsThePageWordsThem) {
    struct Case {
        uint64_t bytes;
        std::string_view want;
    } cases[] = {{0, "0 B"},           {1023, "1023 B"},       {1536, "1.50 KB"},    {10240, "10.0 KB"},
                 {102400, "100 KB"},   {1048576, "1.00 MB"},   {1900019, "1.81 MB"}, {5ull << 40, "5.00 TB"},
                 {5000ull << 40, "5000 TB"}};
    for (auto [bytes, want] : cases) EXPECT_EQ(formatSize(bytes), want) << bytes;
}

class ApprovalChecksTest : public test::HostTest {};

TEST_F(ApprovalChecksTest, DataFolderMustBeAUsableLocalFolder) {
    const std::string scratch = host.ScratchDir();
    ASSERT_FALSE(fs::WriteFile(scratch + "\\notes.txt", "x"));
    const std::string system = platform::volume::SystemFolders().at(0);
    struct Case {
        std::string folder, want;
    } cases[] = {
        {scratch + "\\Kelvo\\new", ""},
        {scratch, ""},
        {scratch + "\\notes.txt", "Kelvo data folder \"" + scratch + "\\notes.txt\" is a file, not a folder"},
        {scratch + "\\notes.txt\\Kelvo",
         "Kelvo data folder \"" + scratch + "\\notes.txt\\Kelvo\" lies under \"" + scratch + "\\notes.txt\", which is a file"},
        {"Kelvo", "Kelvo data folder \"Kelvo\" must be a full path on a local drive, such as C:\\Kelvorn"},
        {"C:Kelvo", "Kelvo data folder \"C:Kelvo\" must be a full path on a local drive, such as C:\\Kelvorn"},
        {system + "\\Kelvo",
         "Kelvo data folder \"" + system + "\\Kelvo\" is inside the system folder \"" + system + "\"; choose another folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(usableDataFolder(c.folder).Message(), c.want) << c.folder;
}

TEST_F(ApprovalChecksTest, RoomIsNeededOnlyForSelectedFoldersNotYetThere) {
    const std::string folder = host.ScratchDir() + "\\Kelvo";
    ASSERT_FALSE(fs::MkdirAll(folder + "\\Present"));
    const int64_t huge = int64_t{1} << 60;  // an exabyte: more than any test machine has free
    const std::vector<SVNFolderOption> folders = {{.Name = "Present", .EstimatedSizeBytes = huge},
                                                  {.Name = "Unchosen", .EstimatedSizeBytes = huge},
                                                  {.Name = "Small", .EstimatedSizeBytes = 19},
                                                  {.Name = "Big", .EstimatedSizeBytes = huge}};
    EXPECT_FALSE(roomForFolders(folder, folders, {"present", "Small"})) << "a checkout being updated is not counted again";
    Error refused = roomForFolders(folder, folders, {"Small", "BIG"});
    ASSERT_TRUE(refused);
    const std::string message = refused.Message();
    EXPECT_TRUE(message.starts_with("drive ")) << message;
    EXPECT_NE(message.find(" has not enough free space for the selected SVN folders: 1048576 TB needed"), std::string::npos)
        << message;
    EXPECT_TRUE(message.ends_with(" free")) << message;
    EXPECT_FALSE(roomForFolders(folder, {}, {})) << "no list, no estimate";
}

}  // namespace
}  // namespace kelvo::app
