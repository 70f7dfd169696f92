// The package's two file tests on real files and folders.
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/test_host.h"
#include "tortoisesvn/file_tests.h"

namespace kelvo::tortoisesvn {
namespace {

class FileTestsTest : public kelvo::test::HostTest {};

TEST_F(FileTestsTest, TellFilesFromFoldersAndMissingPaths) {
    const std::string folder = host.ScratchDir() + "\\Kelvo Data";
    const std::string file = folder + "\\readme.txt";
    ASSERT_FALSE(platform::fs::MkdirAll(folder));
    ASSERT_FALSE(platform::fs::WriteFile(file, "x"));
    struct Case {
        std::string path;
        bool wantFile, wantFolder;
    } cases[] = {
        {file, true, false},
        {folder, false, true},
        {folder + "\\missing.txt", false, false},
        {folder + "\\missing\\deeper", false, false},
        {file + "\\under-a-file", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileExists(c.path), c.wantFile);
        EXPECT_EQ(directoryExists(c.path), c.wantFolder);
    }
}

}  // namespace
}  // namespace kelvo::tortoisesvn
