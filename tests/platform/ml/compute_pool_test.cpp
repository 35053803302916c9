#include "platform/ml/compute_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ml/cpu_budget.h"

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

// Distinct threads that ran the indexes of a parallelFor call under `limit`,
// and the most that ran one of the calls nested inside it.
std::pair<std::size_t, std::size_t> threadsUsed(std::size_t limit) {
    std::mutex mutex;
    std::set<std::thread::id> outer;
    std::size_t innerMost = 0;
    const ComputePool::ThreadLimit scope(limit);
    parallelFor(400, [&](std::size_t i) {
        volatile double spin = 0;
        for (int k = 0; k < 20000; ++k) spin = spin + k;  // long enough for workers to join
        {
            std::lock_guard lock(mutex);
            outer.insert(std::this_thread::get_id());
        }
        if (i % 50 == 0) {
            std::set<std::thread::id> inner;
            parallelFor(40, [&](std::size_t) {
                volatile double inside = 0;
                for (int k = 0; k < 20000; ++k) inside = inside + k;
                std::lock_guard lock(mutex);
                inner.insert(std::this_thread::get_id());
            });
            std::lock_guard lock(mutex);
            innerMost = std::max(innerMost, inner.size());
        }
    });
    return {outer.size(), innerMost};
}

TEST(ComputePoolTest, ThreadLimitCapsTheThreadsOfCallsAndOfCallsNestedInThem) {
    const std::size_t all = ComputePool::shared().workerCount() + 1;
    EXPECT_EQ(ComputePool::shared().threadsForCaller(), all);
    const auto [outerOne, innerOne] = threadsUsed(1);
    EXPECT_EQ(outerOne, 1u);
    EXPECT_EQ(innerOne, 1u);
    const auto [outerTwo, innerTwo] = threadsUsed(2);
    EXPECT_LE(outerTwo, 2u);
    EXPECT_LE(innerTwo, 2u);
    {
        const ComputePool::ThreadLimit two(2);
        const ComputePool::ThreadLimit wider(5);  // limits only narrow
        EXPECT_EQ(ComputePool::shared().threadsForCaller(), std::min<std::size_t>(2, all));
    }
    EXPECT_EQ(ComputePool::shared().threadsForCaller(), all);
}

TEST(CpuBudgetTest, UsableCpusFollowAffinityAndControlGroupQuotas) {
    EXPECT_EQ(CpuBudget::parseCpuMax("max 100000\n"), std::nullopt);
    EXPECT_EQ(CpuBudget::parseCpuMax("200000 100000\n"), 2.0);
    EXPECT_EQ(CpuBudget::parseCpuMax("150000 100000"), 1.5);
    EXPECT_EQ(CpuBudget::parseCpuMax(""), std::nullopt);
    EXPECT_EQ(CpuBudget::parseCpuMax("garbage"), std::nullopt);
    EXPECT_EQ(CpuBudget::parseCfsQuota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(CpuBudget::parseCfsQuota("50000\n", "100000\n"), 0.5);
    EXPECT_EQ(CpuBudget::parseCfsQuota("", ""), std::nullopt);
    EXPECT_EQ(CpuBudget::parseUnifiedCgroupPath("12:cpu:/x\n0::/user.slice/app.scope\n"), "/user.slice/app.scope");
    EXPECT_EQ(CpuBudget::parseUnifiedCgroupPath("4:memory:/a\n"), std::nullopt);

    struct Case {
        int affinity;
        std::optional<double> quota;
        int expected;
    };
    const Case cases[] = {{8, std::nullopt, 8}, {2, std::nullopt, 2}, {8, 2.0, 2}, {8, 1.5, 2},
                          {8, 0.5, 1},          {2, 6.0, 2},          {0, std::nullopt, 1}};
    for (const auto& c : cases) EXPECT_EQ(CpuBudget::combine(c.affinity, c.quota), c.expected) << c.affinity;

    // The running process: within its affinity mask, so `taskset -c 0-1` gives at most 2.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_GE(CpuBudget::current(), 1);
    EXPECT_LE(CpuBudget::current(), CPU_COUNT(&set));
    EXPECT_EQ(ComputePool::shared().workerCount() + 1, static_cast<std::size_t>(CpuBudget::current()));
}

}  // namespace
}  // namespace murmelo
