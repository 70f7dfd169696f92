#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logsafe/logger.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::logsafe {
namespace {

namespace fs = platform::fs;

class LoggerTest : public test::HostTest {
protected:
    // A private application-data folder per test, so nothing depends on the account's real folders.
    std::string appData() const { return host.ScratchDir() + "\\AppData\\Local"; }
    std::string logPath() const { return appData() + "\\OrvaleKelvoConnect\\logs\\connect.log"; }
    std::string read(const std::string& path) const {
        auto content = fs::ReadFile(path);
        EXPECT_TRUE(content) << path;
        return content ? *content : std::string();
    }
};

TEST_F(LoggerTest, WritesTimestampedEntriesUnderLocalAppData) {
    auto logger = Logger::OpenIn(appData());
    ASSERT_TRUE(logger) << logger.error().Message();
    EXPECT_EQ(logger->Path(), logPath());
    logger->Infof("starting {} version={}", "Orvale Kelvo Vedivov", "v0.12.11");
    logger->Errorf("stage={} error={}", "startup", "boom");
    logger->Infof("ends with a line end\n");
    logger->Infof("two\nlines");

    std::string content = read(logPath());
    std::regex entry(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> lines;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << content;
    EXPECT_TRUE(std::regex_match(lines[0].substr(0, 20), entry)) << lines[0];
    EXPECT_EQ(lines[0].substr(20), "INFO starting Orvale Kelvo Vedivov version=v0.12.11");
    EXPECT_EQ(lines[1].substr(20), "ERROR stage=startup error=boom");
    EXPECT_EQ(lines[2].substr(20), "INFO ends with a line end");  // no empty line after it
    EXPECT_EQ(lines[3].substr(20), "INFO two");
    EXPECT_EQ(lines[4], "lines");  // only the first line of an entry carries the timestamp
}

TEST_F(LoggerTest, DebugEntriesOnlyWhileVerbose) {
    auto logger = Logger::OpenIn(appData());
    ASSERT_TRUE(logger);
    EXPECT_FALSE(logger->Verbose());
    logger->Debugf("hidden {}", 1);
    logger->SetVerbose(true);
    EXPECT_TRUE(logger->Verbose());
    logger->Debugf("shown {}", 2);
    logger->SetVerbose(false);
    logger->Debugf("hidden {}", 3);

    std::string content = read(logPath());
    EXPECT_EQ(content.find("hidden"), std::string::npos) << content;
    EXPECT_NE(content.find(" INFO verbose logging enabled=true\n"), std::string::npos) << content;
    EXPECT_NE(content.find(" DEBUG shown 2\n"), std::string::npos) << content;
    EXPECT_NE(content.find(" INFO verbose logging enabled=false\n"), std::string::npos) << content;
}

TEST_F(LoggerTest, RotatesOnlyAFileLargerThanTheThreshold) {
    ASSERT_FALSE(fs::MkdirAll(appData() + "\\OrvaleKelvoConnect\\logs"));
    struct Case {
        uint64_t size;
        bool rotated;
    } cases[] = {{kRotateAboveBytes, false}, {kRotateAboveBytes + 1, true}};
    for (auto [size, rotated] : cases) {
        ASSERT_FALSE(fs::WriteFile(logPath() + ".1", "previous generation"));
        ASSERT_FALSE(fs::WriteFile(logPath(), std::string(size, 'x')));
        auto logger = Logger::OpenIn(appData());
        ASSERT_TRUE(logger) << logger.error().Message();
        logger->Infof("after open");
        if (rotated) {
            EXPECT_EQ(fs::Stat(logPath() + ".1")->size, size);
            std::string fresh = read(logPath());
            EXPECT_EQ(fresh.substr(20), "INFO after open\n");
        } else {
            EXPECT_EQ(read(logPath() + ".1"), "previous generation");
            EXPECT_GT(fs::Stat(logPath())->size, size);  // appended to
        }
    }
}

TEST_F(LoggerTest, NewOpensTheLogUnderTheAccountsAppData) {
    // New() reads the account's variables; the simulated host's account has both set.
    auto logger = Logger::New();
    ASSERT_TRUE(logger) << logger.error().Message();
    EXPECT_TRUE(logger->Path().ends_with("\\OrvaleKelvoConnect\\logs\\connect.log")) << logger->Path();
}

TEST(AbsentLogger, DoesNothingAndNeverFails) {
    Logger absent;
    EXPECT_FALSE(absent);
    absent.Infof("x {}", 1);
    absent.Errorf("x");
    absent.Debugf("x");
    absent.Write("INFO", "x");
    absent.SetVerbose(true);
    EXPECT_FALSE(absent.Verbose());
    EXPECT_EQ(absent.Path(), "");
}

TEST_F(LoggerTest, EntriesFromManyThreadsNeverInterleave) {
    auto logger = Logger::OpenIn(appData());
    ASSERT_TRUE(logger);
    constexpr int kThreads = 4, kEntries = 200;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEntries; ++i) logger->Infof("thread={} entry={} {}", t, i, std::string(64, 'a' + t));
            });
    }
    std::string content = read(logPath());
    std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} INFO thread=(\d) entry=\d+ ([a-d])\2{63})");
    int count = 0;
    for (size_t start = 0; start < content.size(); ++count) {
        size_t end = content.find('\n', start);
        std::string text = content.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        start = end + 1;
    }
    EXPECT_EQ(count, kThreads * kEntries);
}

}  // namespace
}  // namespace kelvo::logsafe
