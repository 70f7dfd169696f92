#include <atomic>
#include <gtest/gtest.h>

#include "app/task_group.h"
#include "core/context.h"

namespace kelvo::app {
namespace {

TEST(TaskGroup, StopAndJoinWaitsForEveryTask) {
    TaskGroup group;
    std::atomic<int> stopped{0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(group.Go([&](std::stop_token stop) {
            auto [ctx, cancel] = WithCancel(Context::Background());
            std::stop_callback onStop(stop, [cancel] { cancel(); });
            ctx.Wait();
            ++stopped;
        }));
    }
    group.StopAndJoin();
    EXPECT_EQ(stopped.load(), 4);
    EXPECT_EQ(group.Running(), 0u);
    EXPECT_FALSE(group.Go([](std::stop_token) {}));
    group.StopAndJoin();  // idempotent
}

TEST(TaskGroup, FinishedTasksAreCollected) {
    TaskGroup group;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(group.Go([&](std::stop_token) { ++done; }));
    group.StopAndJoin();
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace kelvo::app
