#include "platform/main_actor/main_actor.h"
#include "platform/main_actor/thread_hand_off.h"

#include "tests/support/qt_test_app.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <stdexcept>
#include <string>
#include <vector>

namespace tandro {
namespace {

// What crosses to another thread is plain memory written before the hand-off
// and read after it; under ThreadSanitizer these tests fail if a hand-off is
// not seen as one.

TEST(ThreadHandOffTest, PoolJobsSeeWhatWasWrittenBeforeAndWaitingSeesWhatTheyWrote) {
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    std::vector<std::string> inputs{"alpha", "beta", "gamma"};
    std::vector<std::string> outputs(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        startInPool(pool, [input = inputs[i], slot = &outputs[i]] { *slot = input + "!"; });
    }
    waitForPool(pool);
    EXPECT_EQ(outputs, (std::vector<std::string>{"alpha!", "beta!", "gamma!"}));
}

TEST(ThreadHandOffTest, ACallPostedFromAWorkerRunsOnTheMainThreadWithWhatTheWorkerBuilt) {
    test::qtApp();
    std::string received;
    bool ranOnMain = false;
    QThreadPool pool;
    startInPool(pool, [&received, &ranOnMain] {
        std::string built(1000, 'x');  // heap memory written on the worker
        postToMain([built = std::move(built), &received, &ranOnMain] {
            received = built;
            ranOnMain = isMainThread();
        });
    });
    waitForPool(pool);
    ASSERT_TRUE(test::processEventsUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::string(1000, 'x'));
    EXPECT_TRUE(ranOnMain);
}

// A main thread that waits for a pool (an owner's destructor) while one of its
// jobs waits for the main thread: the wait runs the job's call, or neither ends.
TEST(ThreadHandOffTest, WaitingForAPoolOnTheMainThreadRunsTheCallsItsJobsWaitFor) {
    test::qtApp();
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    std::vector<std::string> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        startInPool(pool, [i, slot = &seen[i]] {
            std::string built = "job " + std::to_string(i);
            try {
                runOnMainAndWait([&built, i] {
                    if (!isMainThread()) throw std::logic_error("not on the main thread");
                    if (i % 2 == 1) throw std::runtime_error(built + " failed");
                    built += " ran";
                });
            } catch (const std::exception& error) {
                built = error.what();
            }
            *slot = built;
        });
    }
    waitForPool(pool);
    EXPECT_EQ(seen, (std::vector<std::string>{"job 0 ran", "job 1 failed", "job 2 ran", "job 3 failed"}));
}

TEST(ThreadHandOffTest, BackgroundWorkCarriesItsResultOrTheExceptionItThrew) {
    test::qtApp();
    QFuture<std::vector<int>> counted = runInBackground([] { return std::vector<int>{1, 2, 3}; });
    counted.waitForFinished();
    EXPECT_EQ(counted.result(), (std::vector<int>{1, 2, 3}));

    QFuture<int> failed = runInBackground([]() -> int { throw std::runtime_error("disk full"); });
    try {
        (void)failed.result();  // waits, then throws what the work threw
        FAIL() << "the exception was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }

    QObject context;
    std::vector<int> seen;
    runInBackground([] { return std::vector<int>(500, 7); }).then(&context, [&seen](std::vector<int> values) {
        seen = std::move(values);
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<int>(500, 7));
}

}  // namespace
}  // namespace tandro
