/*
 * Covers the small locking helpers: a lock that runs a function while held, a value guarded by
 * such a lock, and stop flags kept by id. The tests look at what is left behind after an
 * exception, under contention and after removal. The form of the random ids used as keys is
 * checked at the end.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/support/early_stop_actor.h"
#include "engine/support/property_lock.h"
#include "engine/support/unfair_lock.h"

namespace murmelo {
namespace {

TEST(UnfairLockTest, ReleasesTheLockWhenTheBodyThrows) {
    UnfairLock lock;
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
    // The lock can be taken only if the throwing body released it. It has to be given back before
    // the next withLock asks for it.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
    EXPECT_EQ(lock.withLock([] { return 7; }), 7);
}

TEST(PropertyLockTest, ConcurrentModificationsLoseNoUpdate) {
    PropertyLock<int> counter(0);
    constexpr int threads = 8;
    constexpr int perThread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // The increment must happen under a single hold of the lock. Separate get and set
            // calls would let threads overwrite each other, and the sum would fall short of
            // 160000.
            for (int i = 0; i < perThread; ++i) counter.modify([](int& value) { ++value; });
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(counter.get(), threads * perThread);
}

// The change works on the stored value in place, so an exception does not roll it back: the 2
// pushed before the throw stays.
TEST(PropertyLockTest, ModificationIsKeptWhenTheChangeThrowsHalfway) {
    PropertyLock<std::vector<int>> list(std::vector<int>{1});
    EXPECT_THROW(list.modify([](std::vector<int>& value) {
        value.push_back(2);
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(list.get(), (std::vector<int>{1, 2}));
    list.set({3});  // the lock was released
    EXPECT_EQ(list.get(), (std::vector<int>{3}));
}

TEST(PropertyLockTest, IsTransparentInJson) {
    PropertyLock<int> five(5);
    EXPECT_EQ(nlohmann::json(five).dump(), "5");
    auto decoded = nlohmann::json::parse("[1,2]").get<PropertyLock<std::vector<int>>>();
    EXPECT_EQ(decoded.get(), (std::vector<int>{1, 2}));
    EXPECT_THROW(nlohmann::json::parse("\"x\"").get<PropertyLock<int>>(), nlohmann::json::exception);
}

TEST(EarlyStopActorTest, FlagsLiveFromSetToRemove) {
    EarlyStopActor actor;
    const Uuid window = Uuid::random();
    const Uuid other = Uuid::random();
    EXPECT_NE(window, other);
    EXPECT_FALSE(actor.shouldStopFor(window));
    EXPECT_EQ(actor.removeShouldStop(window), std::nullopt);

    // A later set replaces an earlier one, and removing returns the last value and forgets the id.
    actor.setShouldStop(false, window);
    actor.setShouldStop(true, window);
    EXPECT_TRUE(actor.shouldStopFor(window));
    EXPECT_FALSE(actor.shouldStopFor(other));
    EXPECT_EQ(actor.removeShouldStop(window), std::optional<bool>(true));
    EXPECT_FALSE(actor.shouldStopFor(window));
}

TEST(UuidTest, RandomIdsHaveTheVersion4Form) {
    const std::string text = Uuid::random().toString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth and
    // holds the variant, in upper case.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
}

}  // namespace
}  // namespace murmelo
