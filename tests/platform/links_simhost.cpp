// Links on the simulated host (real symbolic links): at the file or at any folder above it, every
// link-refusing call stops with ERROR_STOPPED_ON_SYMLINK and what the link names stays untouched.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/append_file.h"
#include "platform/fs.h"
#include "platform/links.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

namespace stdfs = std::filesystem;

TEST(LinksSimhost, ALinkAtTheFileOrAboveItIsRefusedAndItsTargetUntouched) {
    struct Case {
        std::string name;
        std::string path;  // what the elevated copy is given, below the member's folder
    } cases[] = {
        {"the file is a link", "\\Member\\connect.log"},
        {"a folder above is a link", "\\Member\\Linked\\connect.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHost host({.elevated = true});
        const std::string root = host.ScratchDir();
        ASSERT_FALSE(fs::MkdirAll(root + "\\Windows"));
        ASSERT_FALSE(fs::MkdirAll(root + "\\Member"));
        ASSERT_FALSE(fs::WriteFile(root + "\\Windows\\connect.log", "keep"));
        stdfs::create_symlink(host.HostPath(root + "\\Windows\\connect.log"), host.HostPath(root + "\\Member\\connect.log"));
        stdfs::create_directory_symlink(host.HostPath(root + "\\Windows"), host.HostPath(root + "\\Member\\Linked"));

        const std::string path = root + c.path;
        EXPECT_TRUE(HasWindowsError(fs::CheckNoLinks(path), kErrorStoppedOnSymlink));
        auto read = fs::ReadOrdinaryFile(path);
        ASSERT_FALSE(read);
        EXPECT_TRUE(HasWindowsError(read.error(), kErrorStoppedOnSymlink)) << read.error().Message();
        auto append = fs::AppendFile::OpenWithoutLinks(path);
        ASSERT_FALSE(append);
        EXPECT_TRUE(HasWindowsError(append.error(), kErrorStoppedOnSymlink)) << append.error().Message();
        // A file not there yet behind a linked folder is not even created.
        auto created = fs::AppendFile::OpenWithoutLinks(root + "\\Member\\Linked\\new.log");
        EXPECT_FALSE(created);
        EXPECT_FALSE(fs::Exists(root + "\\Windows\\new.log"));
        EXPECT_EQ(fs::ReadFile(root + "\\Windows\\connect.log").value_or(""), "keep");
    }
}

}  // namespace
}  // namespace kelvo::platform
