// The time counted as spent in outside programs: programs run side by side count once, and a program
// still running counts up to the moment of asking.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "process_fixture.h"

namespace kelvo {
namespace {

using test::ProcessTest;
using namespace std::chrono_literals;
namespace process = platform::process;

// Runs the hanging test child until the time-out ends it.
void runUntil(const std::string& child, Duration timeout) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
    Result<process::RunResult> ignored = process::Run(ctx, process::RunOptions{.program = child, .args = {"sleep"}});
    (void)ignored;
    cancel();
}

TEST_F(ProcessTest, ProgramsRunningSideBySideCountOnceInTheProgramTime) {
    struct Case {
        const char* name;
        int programs;
    } cases[] = {{"one program", 1}, {"three programs at once", 3}};
    for (const Case& c : cases) {
        const Duration before = process::TimeInPrograms();
        const auto started = Clock::now();
        {
            std::vector<std::jthread> runs;
            for (int i = 0; i < c.programs; ++i) runs.emplace_back([&] { runUntil(Child(), 300ms); });
        }
        const Duration span = Clock::now() - started;
        const Duration counted = process::TimeInPrograms() - before;
        // Each ran (nearly) the whole time-out, its clock starting just after the time-out's; together
        // never more than the span they took, which a sum over the programs would exceed.
        EXPECT_GE(counted, 250ms) << c.name;
        EXPECT_LE(counted, span) << c.name;
    }
}

TEST_F(ProcessTest, AProgramStillRunningCountsUpToTheMomentOfAsking) {
    const Duration before = process::TimeInPrograms();
    std::jthread run([&] { runUntil(Child(), 2s); });
    // Asked while it runs (once its clock has started), the count grows without the program ending.
    Duration during = before;
    for (int i = 0; i < 100 && during == before; ++i) {
        std::this_thread::sleep_for(10ms);
        during = process::TimeInPrograms();
    }
    std::this_thread::sleep_for(50ms);
    const Duration later = process::TimeInPrograms();
    EXPECT_GT(during, before);
    EXPECT_GE(later - during, 50ms);
    run.join();
    EXPECT_GE(process::TimeInPrograms() - before, 1900ms);
}

TEST_F(ProcessTest, AServiceSpanCountsOnceAndNotWhereARunCountedAlready) {
    // Nothing counted lies inside these spans: the last program of the tests before ended earlier.
    std::this_thread::sleep_for(20ms);
    const auto from = Clock::now();
    std::this_thread::sleep_for(30ms);
    const auto to = Clock::now();
    const Duration before = process::TimeInPrograms();
    const Duration outsideBefore = process::TimeCountedOutsideRuns();
    process::CountProgramTime(from, to);
    EXPECT_EQ(process::TimeInPrograms() - before, to - from);
    EXPECT_EQ(process::TimeCountedOutsideRuns() - outsideBefore, to - from);
    process::CountProgramTime(from, to);
    EXPECT_EQ(process::TimeInPrograms() - before, to - from) << "the same span again";
    process::CountProgramTime(to, from);
    EXPECT_EQ(process::TimeInPrograms() - before, to - from) << "a span that ends before it starts";

    // A program ran inside the next span: only the span's part after it is added.
    std::this_thread::sleep_for(20ms);
    const auto spanStart = Clock::now();
    ASSERT_TRUE(process::Run(Context::Background(), process::RunOptions{.program = Child(), .args = {"exit", "0"}}));
    const auto runEnded = Clock::now();
    std::this_thread::sleep_for(30ms);
    const auto spanEnd = Clock::now();
    const Duration withRun = process::TimeInPrograms();
    process::CountProgramTime(spanStart, spanEnd);
    const Duration added = process::TimeInPrograms() - withRun;
    EXPECT_GE(added, spanEnd - runEnded);
    EXPECT_LT(added, spanEnd - spanStart);
    EXPECT_EQ(process::TimeCountedOutsideRuns() - outsideBefore, to - from + added) << "what the spans added";
}

}  // namespace
}  // namespace kelvo
