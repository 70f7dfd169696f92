// Owner-only files on the simulated host are POSIX mode 0600, also when they replace a wider file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

using OwnerOnlySimhost = test::HostTest;

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(OwnerOnlySimhost, EveryWayOfCreatingGivesMode0600) {
    std::string dir = host.ScratchDir();
    ASSERT_FALSE(fs::WriteFile(dir + "\\write.bin", "s", fs::Access::OwnerOnly));
    ASSERT_FALSE(fs::CreateExclusive(dir + "\\exclusive.bin", "s", fs::Access::OwnerOnly));
    auto writer = fs::FileWriter::Create(dir + "\\stream.bin", fs::Access::OwnerOnly);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->Close());
    auto temp = fs::MakeTempFile(dir, "key-");
    ASSERT_TRUE(temp);
    for (const std::string name : {"write.bin", "exclusive.bin", "stream.bin"})
        EXPECT_EQ(ModeOf(host.HostPath(dir + "\\" + name)), 0600u) << name;
    EXPECT_EQ(ModeOf(host.HostPath(*temp)), 0600u) << "temporary files may hold secrets too";
}

TEST_F(OwnerOnlySimhost, ExistingWideFileIsNarrowedBeforeItIsWritten) {
    std::string path = host.ScratchDir() + "\\handoff.bin";
    ASSERT_FALSE(fs::WriteFile(path, "public"));
    ::chmod(host.HostPath(path).c_str(), 0666);
    ASSERT_FALSE(fs::WriteFile(path, "secret", fs::Access::OwnerOnly));
    EXPECT_EQ(ModeOf(host.HostPath(path)), 0600u);
    EXPECT_EQ(fs::ReadFile(path).value_or("?"), "secret");
}

}  // namespace
}  // namespace kelvo::platform
