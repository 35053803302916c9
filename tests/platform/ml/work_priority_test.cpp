#include "platform/ml/work_priority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace murmelo {
namespace {

using namespace std::chrono_literals;

// Waits (bounded generously) until `threads` threads wait at a yield point.
bool awaitYielding(std::size_t threads) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (WorkPriority::yieldingThreads() != threads) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Other work waits at its yield point while any urgent scope lives (nested
// scopes and several urgent threads included) and goes on once the last ends;
// urgent work itself never waits, and without urgent work nothing does.
TEST(WorkPriorityTest, OtherWorkWaitsUntilTheLastUrgentScopeEnds) {
    EXPECT_FALSE(WorkPriority::yieldToUrgent()) << "no urgent work: nothing waits";

    std::promise<void> secondUrgentEnd;
    std::promise<void> secondUrgentStarted;
    std::thread secondUrgent([&] {
        const WorkPriority::Urgent urgent;
        secondUrgentStarted.set_value();
        secondUrgentEnd.get_future().wait();
    });
    secondUrgentStarted.get_future().wait();

    std::atomic<bool> passed{false};
    std::future<bool> background;
    {
        const WorkPriority::Urgent outer;
        {
            const WorkPriority::Urgent inner;
            EXPECT_TRUE(WorkPriority::isUrgent());
            EXPECT_FALSE(WorkPriority::yieldToUrgent()) << "urgent work does not wait for other urgent work";
        }
        EXPECT_TRUE(WorkPriority::isUrgent()) << "the outer scope still holds";
        EXPECT_EQ(WorkPriority::urgentThreads(), 2u);
        background = std::async(std::launch::async, [&] {
            const bool waited = WorkPriority::yieldToUrgent();
            passed = true;
            return waited;
        });
        ASSERT_TRUE(awaitYielding(1));
        EXPECT_FALSE(passed.load());
    }
    EXPECT_FALSE(WorkPriority::isUrgent());
    // One urgent thread is left: the other work still waits.
    EXPECT_EQ(WorkPriority::yieldingThreads(), 1u);
    EXPECT_FALSE(passed.load());
    secondUrgentEnd.set_value();
    secondUrgent.join();
    EXPECT_TRUE(background.get()) << "it waited";
    EXPECT_TRUE(passed.load());
    EXPECT_EQ(WorkPriority::urgentThreads(), 0u);
    EXPECT_EQ(WorkPriority::yieldingThreads(), 0u);
}

}  // namespace
}  // namespace murmelo
