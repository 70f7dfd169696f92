// The elevated copy's log lives in the member's folder: a symbolic link the member put in place of the
// log file or of a folder above it is refused, and the file it names stays untouched.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "logsafe/logger.h"
#include "platform/fs.h"
#include "platform/winerror.h"
#include "support/test_host.h"

namespace kelvo::logsafe {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

TEST(LoggerLinks, TheElevatedCopyNeverWritesThroughALink) {
    struct Case {
        std::string name;
        std::string link;    // Windows path below the application-data folder made a link
        std::string target;  // what it names
        bool folder;
    } cases[] = {
        {"the log file", "\\OrvaleKelvoConnect\\logs\\connect.log", "\\precious\\system.ini", false},
        {"the logs folder", "\\OrvaleKelvoConnect\\logs", "\\precious", true},
        {"the product folder", "\\OrvaleKelvoConnect", "\\precious", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHost host({.elevated = true});
        const std::string appData = host.ScratchDir() + "\\AppData\\Local";
        const std::string elsewhere = host.ScratchDir() + "\\Elsewhere";
        ASSERT_FALSE(fs::MkdirAll(elsewhere + "\\precious\\logs"));
        ASSERT_FALSE(fs::MkdirAll(elsewhere + "\\precious\\OrvaleKelvoConnect\\logs"));
        ASSERT_FALSE(fs::WriteFile(elsewhere + "\\precious\\system.ini", "keep"));
        ASSERT_FALSE(fs::WriteFile(elsewhere + "\\precious\\connect.log", "keep"));
        ASSERT_FALSE(fs::WriteFile(elsewhere + "\\precious\\logs\\connect.log", "keep"));
        ASSERT_FALSE(fs::WriteFile(elsewhere + "\\precious\\OrvaleKelvoConnect\\logs\\connect.log", "keep"));
        const stdfs::path link = host.HostPath(appData + c.link);
        stdfs::create_directories(link.parent_path());
        if (c.folder) stdfs::create_directory_symlink(host.HostPath(elsewhere + c.target), link);
        else stdfs::create_symlink(host.HostPath(elsewhere + c.target), link);

        auto logger = Logger::OpenIn(appData, /*withoutLinks=*/true);
        ASSERT_FALSE(logger);
        EXPECT_TRUE(platform::HasWindowsError(logger.error(), platform::kErrorStoppedOnSymlink)) << logger.error().Message();
        for (const char* file : {"\\precious\\system.ini", "\\precious\\connect.log", "\\precious\\logs\\connect.log",
                                 "\\precious\\OrvaleKelvoConnect\\logs\\connect.log"})
            EXPECT_EQ(fs::ReadFile(elsewhere + file).value_or(""), "keep") << file;

        // The member's own instance follows the member's own links.
        auto ordinary = Logger::OpenIn(appData);
        EXPECT_TRUE(ordinary) << ordinary.error().Message();
    }
}

TEST(LoggerLinks, WithoutLinksTheElevatedCopyLogsAsUsual) {
    test::TestHost host({.elevated = true});
    const std::string appData = host.ScratchDir() + "\\AppData\\Local";
    auto logger = Logger::OpenIn(appData, /*withoutLinks=*/true);
    ASSERT_TRUE(logger) << logger.error().Message();
    logger->Infof("elevated entry");
    EXPECT_NE(fs::ReadFile(logger->Path()).value_or("").find("INFO elevated entry"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::logsafe
