// The hand-off file and the elevated relaunch, on both targets: quoting of the relaunch command line,
// the file's name, protection and permission, and a real relaunch of a test program that plays both
// instances (under Wine the arguments then pass through ShellExecuteW and the Windows parser).
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/windows_path.h"
#include "elevation_fixture.h"
#include "handoff_fixture.h"
#include "platform/dpapi.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/winerror.h"
#include "support/test_host.h"
#include "system/elevation.h"

namespace kelvo::system {
namespace {

using namespace std::chrono_literals;
namespace fs = platform::fs;

TEST(QuoteWindowsArg, QuotesOnlyWhatTheWindowsParserWouldSplitOrUnescape) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"", R"("")"},
        {R"(C:\Temp\file.bin)", R"(C:\Temp\file.bin)"},
        {R"(C:\My Files\)", R"("C:\My Files\\")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"\t", "\"\t\""},
        {"line\nbreak", "line\nbreak"},  // other white space does not split an argument
        {"--handoff", "--handoff"},
        {R"(\\server\share\x)", R"(\\server\share\x)"},
        {R"(C:\Users\Jürgen Ä\Temp\k.bin)", R"("C:\Users\Jürgen Ä\Temp\k.bin")"},
        {R"(a\\b c)", R"("a\\b c")"},  // backslashes not before a quote stay as they are
        {R"(tail\\)", R"(tail\\)"},
        {R"(x y\\)", R"("x y\\\\")"},
        {R"(")", R"("\"")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteWindowsArg(c.in), c.want) << c.in;
}

TEST(JoinWindowsArgs, JoinsQuotedArgumentsWithSingleSpaces) {
    EXPECT_EQ(joinWindowsArgs({}), "");
    EXPECT_EQ(joinWindowsArgs({"--handoff", R"(C:\My Files\k.bin)"}), R"(--handoff "C:\My Files\k.bin")");
    EXPECT_EQ(joinWindowsArgs({"a", "", "b"}), R"(a "" b)");
}

TEST(RandomFileSuffix, IsTheInvokedNameWithHyphensAndTheProcessId) {
    std::string name = winpath::Base(platform::process::Argv0());
    std::ranges::replace(name, '.', '-');
    std::string want = name + "-" + std::to_string(platform::process::CurrentProcessId());
    EXPECT_EQ(randomFileSuffix(), want);
    EXPECT_EQ(randomFileSuffix(), randomFileSuffix());
    EXPECT_EQ(randomFileSuffix().find('.'), std::string::npos);
}

TEST_F(ProtectedTempTest, WritesOnlyTheProtectedBytesOwnerOnlyUnderAFixedName) {
    const std::string secret = R"({"svn_password":"correct horse battery staple","headscale_key":"hskey-0123456789"})";
    auto path = WriteProtectedTemp("kelvo-connect-handoff", secret);
    ASSERT_TRUE(path) << path.error().Message();
    EXPECT_EQ(*path, temp_ + "\\kelvo-connect-handoff-" + randomFileSuffix() + ".bin");

    auto stored = fs::ReadFile(*path);
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(stored->find("correct horse"), std::string::npos) << "the secret is in the clear";
    EXPECT_EQ(stored->find("hskey-"), std::string::npos) << "the secret is in the clear";
    // Nothing but the protected blob: no header, length or encoding around it.
    auto unprotected = platform::dpapi::Unprotect(*stored);
    ASSERT_TRUE(unprotected) << unprotected.error().Message();
    EXPECT_EQ(*unprotected, secret);
    std::string why;
    EXPECT_TRUE(test::IsOwnerOnly(host, *path, why)) << why;

    auto read = ReadProtectedFile(*path);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, secret);
    EXPECT_TRUE(fs::Exists(*path)) << "reading removed the file";

    // The same name again replaces the first file.
    auto second = WriteProtectedTemp("kelvo-connect-handoff", "second");
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(*second, *path);
    read = ReadProtectedFile(*path);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, "second");

    DeleteFileQuietly(*path);
    EXPECT_FALSE(fs::Exists(*path));
    DeleteFileQuietly(*path);  // already gone: nothing to report
    DeleteFileQuietly("");
}

TEST_F(ProtectedTempTest, AnExistingFileIsTruncatedAndMadeOwnerOnly) {
    std::string path = temp_ + "\\kelvo-connect-handoff-" + randomFileSuffix() + ".bin";
    ASSERT_FALSE(fs::WriteFile(path, std::string(64 * 1024, 'x'), fs::Access::Inherited));
    std::string why;
    ASSERT_FALSE(test::IsOwnerOnly(host, path, why)) << "the stand-in file should start readable by others";

    auto written = WriteProtectedTemp("kelvo-connect-handoff", "short");
    ASSERT_TRUE(written) << written.error().Message();
    EXPECT_EQ(*written, path);
    if (test::NarrowsExistingFiles(host)) {
        EXPECT_TRUE(test::IsOwnerOnly(host, path, why)) << why;
    }
    auto size = fs::Stat(path);
    ASSERT_TRUE(size);
    EXPECT_LT(size->size, 1024u);
    auto read = ReadProtectedFile(path);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, "short");
}

TEST_F(ProtectedTempTest, ReadFailuresCarryTheWindowsError) {
    auto missing = ReadProtectedFile(temp_ + "\\kelvo-connect-handoff-nobody-1.bin");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(platform::HasWindowsError(missing.error(), platform::kErrorFileNotFound)) << missing.error().Message();

    auto path = WriteProtectedTemp("kelvo-connect-handoff", "the hand-off record");
    ASSERT_TRUE(path) << path.error().Message();
    auto blob = fs::ReadFile(*path);
    ASSERT_TRUE(blob);
    (*blob)[blob->size() / 2] = static_cast<char>((*blob)[blob->size() / 2] ^ 0x20);
    ASSERT_FALSE(fs::WriteFile(*path, *blob, fs::Access::OwnerOnly));
    auto damaged = ReadProtectedFile(*path);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(platform::WindowsErrorCode(damaged.error()).has_value()) << damaged.error().Message();
}

TEST_F(HandOffTest, TheElevatedCopyGetsTheRecordAndEveryArgumentUnchanged) {
    const std::string record = R"({"svn_password":"p4ss word","headscale_key":"hskey-abc"})";
    const std::vector<std::string> extra = {R"(C:\My Files\)", R"(a"b)", "", "tab\there", R"(\\server\share\x y\\)"};
    nlohmann::json first = RunFirst(record, /*cancelled=*/false, extra);
    ASSERT_TRUE(first.is_object()) << first;
    ASSERT_FALSE(first.contains("error")) << first;
    std::string suffix = "setup-beta-exe-" + std::to_string(first["pid"].get<uint32_t>());
    EXPECT_EQ(first["suffix"], suffix);
    std::string path = temp_ + "\\kelvo-connect-handoff-" + suffix + ".bin";
    EXPECT_EQ(first["path"], path);

    nlohmann::json report = AwaitReport();
    ASSERT_TRUE(report.is_object()) << report;
    EXPECT_EQ(report["elevated"], true);
    EXPECT_NE(report["pid"], first["pid"]);
    EXPECT_EQ(report.value("data", ""), record) << report.value("error", "");
    std::vector<std::string> wantArgs = {"--handoff", path, "--report", report_};
    wantArgs.insert(wantArgs.end(), extra.begin(), extra.end());
    EXPECT_EQ(report["args"].get<std::vector<std::string>>(), wantArgs);
    EXPECT_FALSE(fs::Exists(path)) << "the elevated copy left the hand-off file behind";
}

}  // namespace
}  // namespace kelvo::system
