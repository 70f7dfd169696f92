// The messages svn.exe's output turns into, and the once-per-change delivery of one command's observer.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tortoisesvn/progress.h"

namespace kelvo::tortoisesvn {
namespace {

TEST(ProgressMessageForLine, FollowsTheMessageRules) {
    const std::string long80(80, 'x');
    struct Case {
        std::string line, want;
    } cases[] = {
        {"42%", "Configuring Kelvo data folder (42%)"},
        {"  Transferring 7.5 % of 12 MB", "Configuring Kelvo data folder (7%)"},
        {"100 %", "Configuring Kelvo data folder (100%)"},
        {"0%", "Configuring Kelvo data folder (0%)"},
        {"101% done", ""},
        {"150% complete", "Configuring Kelvo data folder (150% complete)"},
        {"1234%", ""},
        {"Checked out revision 4183.", ""},
        {"A    kelvo_current/CAD/frame.step", ""},
        {"Update completed", "Configuring Kelvo data folder (Update completed)"},
        {"TRANSFERRED 3 files", "Configuring Kelvo data folder (TRANSFERRED 3 files)"},
        {"  Checkout Complete  ", "Configuring Kelvo data folder (Checkout Complete)"},
        {"   ", ""},
        {"", ""},
        {"completed " + std::string(62, 'y'), "Configuring Kelvo data folder (completed " + std::string(62, 'y') + ")"},
        {"completed " + long80, "Configuring Kelvo data folder (completed " + std::string(59, 'x') + "...)"},
        // Characters, not bytes: "ü" is two bytes and stays whole.
        {"Transferred " + std::string(57, 'a') + "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC",
         "Configuring Kelvo data folder (Transferred " + std::string(57, 'a') + "...)"},
        {"Transferred " + std::string(56, 'a') + "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC",
         "Configuring Kelvo data folder (Transferred " + std::string(56, 'a') + "\xC3\xBC...)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progressMessageForLine(c.line), c.want);
    }
}

TEST(ProgressMessagesForChunk, SplitsLinesAtCarriageReturnsAndDropsNulBytes) {
    struct Case {
        std::string name, chunk;
        std::vector<std::string> want;
    } cases[] = {
        {"carriage returns", "10%\r20%\r\n30%", {"Configuring Kelvo data folder (10%)", "Configuring Kelvo data folder (20%)",
                                                 "Configuring Kelvo data folder (30%)"}},
        {"NUL inside a number", std::string("4\0" "2%\n", 5), {"Configuring Kelvo data folder (42%)"}},
        {"nothing of interest", "A    a.txt\nU    b.txt\n\n", {}},
        {"repeats kept per chunk", "5%\n5%\n", {"Configuring Kelvo data folder (5%)", "Configuring Kelvo data folder (5%)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(progressMessagesForChunk(c.chunk), c.want);
    }
}

TEST(ProgressObserver, SendsEachChangeOnceAsARunningSyncUpdate) {
    std::vector<progressUpdate> got;
    outputObserver observer = newProgressObserver([&](const progressUpdate& update) { got.push_back(update); });
    ASSERT_TRUE(observer);
    observer("10%\r10%\r");
    observer("10%\n");
    observer("A    file\n");
    observer("Transfer complete\n10%\n");

    std::vector<progressUpdate> want;
    for (std::string message : {"Configuring Kelvo data folder (10%)", "Configuring Kelvo data folder (Transfer complete)",
                                "Configuring Kelvo data folder (10%)"})
        want.push_back(progressUpdate{.State = "SVN_SYNC", .StepID = "svn_sync", .Status = "running", .Message = message});
    EXPECT_EQ(got, want);
}

TEST(ProgressObserver, SeparateCommandsDoNotShareTheLastMessage) {
    std::vector<std::string> got;
    progressCallback callback = [&](const progressUpdate& update) { got.push_back(update.Message); };
    newProgressObserver(callback)("50%");
    newProgressObserver(callback)("50%");
    EXPECT_EQ(got.size(), 2u);
    EXPECT_FALSE(newProgressObserver(nullptr));
}

TEST(ProgressObserver, BothReaderThreadsMayCallAtOnce) {
    std::vector<std::string> got;  // the observer serialises its callback
    outputObserver observer = newProgressObserver([&](const progressUpdate& update) { got.push_back(update.Message); });
    auto feed = [&](const char* text) {
        for (int i = 0; i < 2000; ++i) observer(text);
    };
    std::thread out(feed, "1%\n2%\n");
    std::thread err(feed, "Transfer completed\n");
    out.join();
    err.join();
    ASSERT_FALSE(got.empty());
    for (size_t i = 1; i < got.size(); ++i) EXPECT_NE(got[i], got[i - 1]);
}

}  // namespace
}  // namespace kelvo::tortoisesvn
