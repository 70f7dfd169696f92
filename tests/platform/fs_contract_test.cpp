// File operations as portable code sees them; the same expectations hold on the simulated host and
// on Windows (Wine).
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::platform {
namespace {

using FsContract = test::HostTest;

template <class T>
Error ErrorOf(const Result<T>& result) {
    return result ? Error() : result.error();
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

TEST_F(FsContract, WrittenBytesReadBackWholeOrLimited) {
    std::string path = Join(host.ScratchDir(), "data.bin");
    std::string bytes("line one\r\nbinary \0\xff\x01 end", 24);
    ASSERT_FALSE(fs::WriteFile(path, bytes));

    struct Case { size_t limit; std::string want; } cases[] = {
        {fs::kNoLimit, bytes}, {bytes.size(), bytes}, {bytes.size() + 1, bytes}, {4, "line"}, {0, ""},
    };
    for (const auto& c : cases) {
        auto read = fs::ReadFile(path, c.limit);
        ASSERT_TRUE(read) << read.error().Message();
        EXPECT_EQ(*read, c.want) << "limit " << c.limit;
    }
}

TEST_F(FsContract, WriteTruncatesAnExistingFile) {
    std::string path = Join(host.ScratchDir(), "settings.json");
    ASSERT_FALSE(fs::WriteFile(path, "a much longer first content"));
    ASSERT_FALSE(fs::WriteFile(path, "short"));
    EXPECT_EQ(fs::ReadFile(path).value_or("?"), "short");
}

TEST_F(FsContract, MissingFilesReportWindowsCodes) {
    std::string missingFile = Join(host.ScratchDir(), "absent.txt");
    std::string missingParent = Join(host.ScratchDir(), "no-folder\\absent.txt");
    struct Case { std::string name; Error err; uint32_t want; } cases[] = {
        {"stat missing file", ErrorOf(fs::Stat(missingFile)), kErrorFileNotFound},
        {"stat in missing folder", ErrorOf(fs::Stat(missingParent)), kErrorPathNotFound},
        {"read missing file", ErrorOf(fs::ReadFile(missingFile)), kErrorFileNotFound},
        {"read in missing folder", ErrorOf(fs::ReadFile(missingParent)), kErrorPathNotFound},
        {"remove missing file", fs::RemoveFile(missingFile), kErrorFileNotFound},
        {"write in missing folder", fs::WriteFile(missingParent, "x"), kErrorPathNotFound},
        {"list missing folder", ErrorOf(fs::ListDir(Join(host.ScratchDir(), "no-folder"))), kErrorFileNotFound},
        {"list in missing folder", ErrorOf(fs::ListDir(Join(host.ScratchDir(), "no-folder\\deeper"))), kErrorPathNotFound},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.err) << c.name;
        EXPECT_EQ(WindowsErrorCode(c.err), c.want) << c.name << ": " << c.err.Message();
    }
    EXPECT_FALSE(fs::Exists(missingFile));
}

TEST_F(FsContract, StatTellsFilesFromFolders) {
    std::string folder = Join(host.ScratchDir(), "folder");
    std::string file = Join(folder, "five.txt");
    ASSERT_FALSE(fs::MkdirAll(folder));
    ASSERT_FALSE(fs::WriteFile(file, "12345"));
    auto before = std::chrono::system_clock::now() - std::chrono::minutes(5);

    auto fileInfo = fs::Stat(file);
    ASSERT_TRUE(fileInfo) << fileInfo.error().Message();
    EXPECT_FALSE(fileInfo->isDir);
    EXPECT_EQ(fileInfo->size, 5u);
    EXPECT_GT(fileInfo->modified, before);
    auto folderInfo = fs::Stat(folder);
    ASSERT_TRUE(folderInfo) << folderInfo.error().Message();
    EXPECT_TRUE(folderInfo->isDir);
    EXPECT_TRUE(fs::Exists(folder));
}

TEST_F(FsContract, MkdirAllCreatesParentsAndAcceptsExistingFolders) {
    std::string deep = Join(host.ScratchDir(), "a\\b\\c");
    ASSERT_FALSE(fs::MkdirAll(deep));
    EXPECT_TRUE(fs::Stat(deep).value_or(fs::FileInfo{}).isDir);
    EXPECT_FALSE(fs::MkdirAll(deep));
    EXPECT_FALSE(fs::MkdirAll(deep + "\\"));

    std::string file = Join(host.ScratchDir(), "plain.txt");
    ASSERT_FALSE(fs::WriteFile(file, "x"));
    Error err = fs::MkdirAll(file);
    EXPECT_TRUE(HasWindowsError(err, kErrorAlreadyExists)) << err.Message();
}

TEST_F(FsContract, ExclusiveCreateRefusesAnExistingName) {
    std::string path = Join(host.ScratchDir(), "lock");
    ASSERT_FALSE(fs::CreateExclusive(path, "first"));
    Error again = fs::CreateExclusive(path, "second");
    EXPECT_TRUE(HasWindowsError(again, kErrorFileExists)) << again.Message();
    EXPECT_EQ(fs::ReadFile(path).value_or("?"), "first");

    ASSERT_FALSE(fs::MkdirAll(Join(host.ScratchDir(), "dir")));
    Error onFolder = fs::CreateExclusive(Join(host.ScratchDir(), "dir"), "x");
    EXPECT_TRUE(onFolder) << "a folder of that name must block the create";
}

TEST_F(FsContract, RemoveAllTakesTreesAndIgnoresMissingPaths) {
    std::string tree = Join(host.ScratchDir(), "tree");
    ASSERT_FALSE(fs::MkdirAll(Join(tree, "sub\\deeper")));
    ASSERT_FALSE(fs::WriteFile(Join(tree, "sub\\deeper\\f.txt"), "x"));
    ASSERT_FALSE(fs::WriteFile(Join(tree, "top.txt"), "x"));

    EXPECT_FALSE(fs::RemoveAll(tree));
    EXPECT_FALSE(fs::Exists(tree));
    EXPECT_FALSE(fs::RemoveAll(tree)) << "removing what is gone is success";
    EXPECT_FALSE(fs::RemoveAll(Join(host.ScratchDir(), "never\\was")));

    std::string file = Join(host.ScratchDir(), "single.txt");
    ASSERT_FALSE(fs::WriteFile(file, "x"));
    EXPECT_FALSE(fs::RemoveAll(file));
    EXPECT_FALSE(fs::Exists(file));
}

TEST_F(FsContract, RemoveFileLeavesFoldersAlone) {
    std::string folder = Join(host.ScratchDir(), "keep");
    ASSERT_FALSE(fs::MkdirAll(folder));
    EXPECT_TRUE(fs::RemoveFile(folder));
    EXPECT_TRUE(fs::Exists(folder));
}

TEST_F(FsContract, ListDirGivesNamesAndKinds) {
    std::string folder = Join(host.ScratchDir(), "list");
    ASSERT_FALSE(fs::MkdirAll(Join(folder, "Beta")));
    ASSERT_FALSE(fs::WriteFile(Join(folder, "alpha.txt"), "x"));
    ASSERT_FALSE(fs::WriteFile(Join(folder, "Gamma.bin"), "x"));

    auto entries = fs::ListDir(folder);
    ASSERT_TRUE(entries) << entries.error().Message();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "alpha.txt");
    EXPECT_FALSE((*entries)[0].isDir);
    EXPECT_EQ((*entries)[1].name, "Beta");
    EXPECT_TRUE((*entries)[1].isDir);
    EXPECT_EQ((*entries)[2].name, "Gamma.bin");

    auto onFile = fs::ListDir(Join(folder, "alpha.txt"));
    ASSERT_FALSE(onFile);
    EXPECT_TRUE(HasWindowsError(onFile.error(), kErrorDirectory)) << onFile.error().Message();
    auto empty = fs::ListDir(Join(folder, "Beta"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(FsContract, RenameReplacesAnExistingFile) {
    std::string from = Join(host.ScratchDir(), "new.tmp");
    std::string to = Join(host.ScratchDir(), "settings.json");
    ASSERT_FALSE(fs::WriteFile(to, "old"));
    ASSERT_FALSE(fs::WriteFile(from, "new"));
    ASSERT_FALSE(fs::Rename(from, to));
    EXPECT_EQ(fs::ReadFile(to).value_or("?"), "new");
    EXPECT_FALSE(fs::Exists(from));

    Error missing = fs::Rename(from, to);
    EXPECT_TRUE(HasWindowsError(missing, kErrorFileNotFound)) << missing.Message();
}

TEST_F(FsContract, PathsIgnoreLetterCase) {
    ASSERT_FALSE(fs::MkdirAll(Join(host.ScratchDir(), "Mixed\\Case")));
    ASSERT_FALSE(fs::WriteFile(Join(host.ScratchDir(), "Mixed\\Case\\File.TXT"), "hello"));
    std::string upper = host.ScratchDir();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(fs::ReadFile(upper + "\\MIXED\\case\\file.txt").value_or("?"), "hello");
    ASSERT_FALSE(fs::WriteFile(upper + "\\mixed\\CASE\\FILE.txt", "replaced"));

    auto entries = fs::ListDir(Join(host.ScratchDir(), "mixed\\case"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u) << "writing under another case must not make a second file";
    EXPECT_EQ((*entries)[0].name, "File.TXT");
    EXPECT_EQ(fs::ReadFile(Join(host.ScratchDir(), "Mixed\\Case\\File.TXT")).value_or("?"), "replaced");
}

TEST_F(FsContract, NamesKeepTheirUnicodeLetters) {
    std::string name = "B\xC3\xBCro \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC.txt";  // "Büro ✓ 日本.txt"
    ASSERT_FALSE(fs::WriteFile(Join(host.ScratchDir(), name), "x"));
    auto entries = fs::ListDir(host.ScratchDir());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, name);
}

TEST_F(FsContract, TemporaryNamesAreFreshAndInTheirParent) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        auto folder = fs::MakeTempDir(host.ScratchDir(), "kelvo-dl-");
        ASSERT_TRUE(folder) << folder.error().Message();
        EXPECT_TRUE(folder->starts_with(host.ScratchDir() + "\\kelvo-dl-")) << *folder;
        EXPECT_TRUE(fs::Stat(*folder).value_or(fs::FileInfo{}).isDir);
        auto file = fs::MakeTempFile(host.ScratchDir(), "setup-", ".msi");
        ASSERT_TRUE(file) << file.error().Message();
        EXPECT_TRUE(file->ends_with(".msi")) << *file;
        EXPECT_EQ(fs::Stat(*file).value_or(fs::FileInfo{.size = 99}).size, 0u);
        seen.insert(*folder);
        seen.insert(*file);
    }
    EXPECT_EQ(seen.size(), 10u);

    auto inTemp = fs::MakeTempDir("", "kelvo-contract-");
    ASSERT_TRUE(inTemp) << inTemp.error().Message();
    std::string temp = env::TempDir().value_or("?");
    EXPECT_TRUE(inTemp->starts_with(temp + "\\kelvo-contract-")) << *inTemp << " not in " << temp;
    EXPECT_FALSE(fs::RemoveAll(*inTemp));
}

TEST_F(FsContract, FileWriterStreamsChunksToDisk) {
    std::string path = Join(host.ScratchDir(), "download.part");
    std::string expected;
    {
        auto writer = fs::FileWriter::Create(path);
        ASSERT_TRUE(writer) << writer.error().Message();
        for (int i = 0; i < 100; ++i) {
            std::string chunk(1000, static_cast<char>('a' + i % 26));
            ASSERT_FALSE(writer->Write(chunk));
            expected += chunk;
        }
        fs::FileWriter moved = std::move(*writer);
        EXPECT_EQ(moved.BytesWritten(), 100000u);
        EXPECT_EQ(moved.Path(), path);
        ASSERT_FALSE(moved.Close());
        EXPECT_TRUE(moved.Write("late")) << "a closed writer must refuse more bytes";
        EXPECT_FALSE(moved.Close()) << "closing twice is harmless";
    }
    EXPECT_EQ(fs::ReadFile(path).value_or("?"), expected);

    auto inMissingFolder = fs::FileWriter::Create(Join(host.ScratchDir(), "gone\\x.part"));
    ASSERT_FALSE(inMissingFolder);
    EXPECT_TRUE(HasWindowsError(inMissingFolder.error(), kErrorPathNotFound)) << inMissingFolder.error().Message();
}

TEST_F(FsContract, UnclosedWriterStillLeavesItsBytes) {
    std::string path = Join(host.ScratchDir(), "partial.bin");
    {
        auto writer = fs::FileWriter::Create(path, fs::Access::OwnerOnly);
        ASSERT_TRUE(writer);
        ASSERT_FALSE(writer->Write("kept"));
    }
    EXPECT_EQ(fs::ReadFile(path).value_or("?"), "kept");
}

TEST_F(FsContract, OwnerOnlyFilesStayReadableByTheirOwner) {
    std::string path = Join(host.ScratchDir(), "handoff.bin");
    ASSERT_FALSE(fs::WriteFile(path, "secret-one", fs::Access::OwnerOnly));
    ASSERT_FALSE(fs::WriteFile(path, "two", fs::Access::OwnerOnly));
    EXPECT_EQ(fs::ReadFile(path).value_or("?"), "two");
    ASSERT_FALSE(fs::RemoveFile(path));
}

TEST_F(FsContract, ErrorsNameThePath) {
    std::string path = Join(host.ScratchDir(), "absent.txt");
    auto read = fs::ReadFile(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().Message().find(path), std::string::npos) << read.error().Message();
    EXPECT_NE(read.error().Message().find("The system cannot find the file specified."), std::string::npos)
        << read.error().Message();
}

}  // namespace
}  // namespace kelvo::platform
