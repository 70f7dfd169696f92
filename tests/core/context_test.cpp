#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/context.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsTheContextAndItsChildrenWithTheExactText) {
    auto [parent, cancel] = WithCancel(Context::Background());
    auto [child, cancelChild] = WithTimeout(parent, 1h);
    EXPECT_FALSE(parent.Err());
    cancel();
    EXPECT_EQ(parent.Err().Message(), "context canceled");
    EXPECT_TRUE(errors::Is(child.Err(), context::Canceled()));
    cancelChild();
    EXPECT_EQ(child.Err().Message(), "context canceled");
}

TEST(Context, DeadlineEndsWaitsAndRunsCallbacksOnce) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
    std::atomic<int> calls = 0;
    auto registration = ctx.OnDone([&] { ++calls; });
    EXPECT_TRUE(ctx.WaitFor(10s));
    EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
    cancel();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(errors::Is(ctx.Err(), context::DeadlineExceeded()));
}

TEST(Context, ChildDeadlineNeverOutlivesTheParent) {
    auto [parent, cancel] = WithTimeout(Context::Background(), 20ms);
    auto [child, cancelChild] = WithTimeout(parent, 1h);
    ASSERT_TRUE(child.Deadline().has_value());
    EXPECT_EQ(*child.Deadline(), *parent.Deadline());
    EXPECT_TRUE(child.WaitFor(10s));
    EXPECT_EQ(child.Err().Message(), "context deadline exceeded");
}

TEST(Context, CallbackOnAnEndedContextRunsAtOnceAndResetStopsLaterOnes) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    int before = 0, after = 0;
    auto kept = ctx.OnDone([&] { ++before; });
    auto dropped = ctx.OnDone([&] { ++after; });
    dropped.Reset();
    cancel();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0);
    int late = 0;
    auto lateRegistration = ctx.OnDone([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(Context, SleepReturnsTheContextErrorWhenCancelledFromAnotherThread) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread canceller([cancel = cancel] {
        std::this_thread::sleep_for(20ms);
        cancel();
    });
    EXPECT_EQ(Sleep(ctx, 1h).Message(), "context canceled");
    EXPECT_FALSE(Sleep(Context::Background(), 1ms));
}

}  // namespace
}  // namespace kelvo
