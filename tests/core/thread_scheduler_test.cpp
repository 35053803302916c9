#include "core/thread_scheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace tandro {
namespace {

using namespace std::chrono_literals;

TEST(ThreadSchedulerTest, RunsDueTasksInOrderOnItsOwnThread) {
    ThreadScheduler scheduler;
    std::vector<int> order;
    std::promise<std::thread::id> ran;
    for (int i = 0; i < 5; ++i) scheduler.after(0ms, [&order, i] { order.push_back(i); });
    scheduler.after(0ms, [&ran] { ran.set_value(std::this_thread::get_id()); });
    auto worker = ran.get_future().get();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ThreadSchedulerTest, GoingAwayDropsTasksNotYetDueWithoutWaitingForThem) {
    bool ran = false;
    auto started = std::chrono::steady_clock::now();
    {
        ThreadScheduler scheduler;
        scheduler.after(1h, [&ran] { ran = true; });
    }
    EXPECT_FALSE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(ThreadSchedulerTest, ATaskHoldingTheLastReferenceToItsSchedulerEndsCleanly) {
    // The owner of a scheduler can be kept alive only by a task of that
    // scheduler; when the task finishes, the scheduler is destroyed on its own
    // thread and must neither join itself nor deadlock.
    std::promise<void> destroyed;
    struct Notifier {  // members go in reverse order: this one after the scheduler
        std::promise<void>* destroyed;
        ~Notifier() { destroyed->set_value(); }
    };
    struct Owner {
        Notifier notifier;
        ThreadScheduler scheduler;
    };
    std::promise<void> released;
    std::shared_ptr<Owner> owner(new Owner{{&destroyed}, {}});
    owner->scheduler.after(0ms, [kept = owner, released = released.get_future().share()] { released.wait(); });
    owner.reset();
    released.set_value();
    EXPECT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tandro
