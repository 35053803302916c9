#include "platform/ml/compute_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace murmelo {
namespace {

TEST(ComputePoolTest, EveryIndexRunsOnceEvenWithConcurrentAndNestedCallers) {
    constexpr std::size_t callers = 6, count = 500;
    std::vector<std::vector<std::atomic<int>>> runs(callers);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(count);
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            parallelFor(count, [&](std::size_t i) {
                if (i % 100 == 0) parallelFor(3, [](std::size_t) {});  // nested use must not deadlock
                runs[c][i].fetch_add(1);
            });
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : runs)
        for (const auto& n : r) ASSERT_EQ(n.load(), 1);
    int single = 0;
    parallelFor(1, [&](std::size_t) { ++single; });
    parallelFor(0, [&](std::size_t) { ++single; });
    EXPECT_EQ(single, 1);
}

}  // namespace
}  // namespace murmelo
