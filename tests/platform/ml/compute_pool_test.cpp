#include "platform/ml/compute_pool.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ml/cpu_budget.h"
#include "platform/ml/parallel_stages.h"

namespace murmelo {
namespace {

// Callers in a StayAwake scope (some of them, or all) hand out work the same:
// every index once, nested calls included, many short calls in a row too.
TEST(ComputePoolTest, EveryIndexRunsOnceEvenWithConcurrentAndNestedCallers) {
    constexpr std::size_t callers = 6, count = 500;
    for (const std::size_t awakeCallers : {0u, 3u, 6u}) {
        SCOPED_TRACE("callers staying awake: " + std::to_string(awakeCallers));
        std::vector<std::vector<std::atomic<int>>> runs(callers);
        for (auto& r : runs) r = std::vector<std::atomic<int>>(count);
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < callers; ++c) {
            threads.emplace_back([&, c] {
                std::optional<ComputePool::StayAwake> awake;
                if (c < awakeCallers) awake.emplace();
                parallelFor(count, [&](std::size_t i) {
                    if (i % 100 == 0) parallelFor(3, [](std::size_t) {});  // nested use must not deadlock
                    runs[c][i].fetch_add(1);
                });
                for (std::size_t burst = 0; burst < 50; ++burst) {
                    parallelFor(4, [&](std::size_t i) { runs[c][burst * 4 + i].fetch_add(1); });
                }
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& r : runs)
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(r[i].load(), i < 200 ? 2 : 1) << i;
        EXPECT_EQ(ComputePool::shared().wakefulWorkers(), 0u) << "no worker is kept awake once the scopes end";
    }
    int single = 0;
    parallelFor(1, [&](std::size_t) { ++single; });
    parallelFor(0, [&](std::size_t) { ++single; });
    EXPECT_EQ(single, 1);
}

// Distinct threads that ran the indexes of a parallelFor call under `limit`,
// and the most that ran one of the calls nested inside it.
std::pair<std::size_t, std::size_t> threadsUsed(std::size_t limit, bool stayAwake) {
    std::mutex mutex;
    std::set<std::thread::id> outer;
    std::size_t innerMost = 0;
    const ComputePool::ThreadLimit scope(limit);
    std::optional<ComputePool::StayAwake> awake;
    if (stayAwake) awake.emplace();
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
    for (const bool stayAwake : {false, true}) {
        SCOPED_TRACE(stayAwake ? "staying awake" : "sleeping when idle");
        const auto [outerOne, innerOne] = threadsUsed(1, stayAwake);
        EXPECT_EQ(outerOne, 1u);
        EXPECT_EQ(innerOne, 1u);
        const auto [outerTwo, innerTwo] = threadsUsed(2, stayAwake);
        EXPECT_LE(outerTwo, 2u);
        EXPECT_LE(innerTwo, 2u);
    }
    {
        const ComputePool::ThreadLimit two(2);
        const ComputePool::ThreadLimit wider(5);  // limits only narrow
        EXPECT_EQ(ComputePool::shared().threadsForCaller(), std::min<std::size_t>(2, all));
    }
    EXPECT_EQ(ComputePool::shared().threadsForCaller(), all);
}

// A StayAwake scope asks for as many workers as its thread's calls may use
// (none under a limit of one thread), scopes add up, also across threads, and
// once they end no worker is asked to stay awake.
TEST(ComputePoolTest, StayAwakeAsksForTheWorkersItsCallsMayUseUntilItEnds) {
    const std::size_t workers = ComputePool::shared().workerCount();
    auto wakeful = [] { return ComputePool::shared().wakefulWorkers(); };
    EXPECT_EQ(wakeful(), 0u);
    {
        const ComputePool::ThreadLimit one(1);
        const ComputePool::StayAwake awake;
        EXPECT_EQ(wakeful(), 0u);
    }
    {
        const ComputePool::ThreadLimit three(3);
        const ComputePool::StayAwake awake;
        EXPECT_EQ(wakeful(), std::min<std::size_t>(2, workers));
        {
            const ComputePool::StayAwake nested;
            EXPECT_EQ(wakeful(), std::min<std::size_t>(4, workers));
        }
        std::thread([&] {
            const ComputePool::StayAwake unlimited;  // another thread: the limit above is not its own
            EXPECT_EQ(wakeful(), workers);
            std::atomic<std::size_t> sum{0};
            parallelFor(100, [&](std::size_t i) { sum += i; });
            EXPECT_EQ(sum.load(), 4950u);
        }).join();
        EXPECT_EQ(wakeful(), std::min<std::size_t>(2, workers));
    }
    EXPECT_EQ(wakeful(), 0u);
}

// Keeps the calling thread to one CPU while alive.
class KeptToCpu {
public:
    explicit KeptToCpu(int cpu) {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~KeptToCpu() { ::sched_setaffinity(0, sizeof before_, &before_); }
    KeptToCpu(const KeptToCpu&) = delete;
    KeptToCpu& operator=(const KeptToCpu&) = delete;

private:
    cpu_set_t before_{};
};

// Clock ticks CPU `cpu` has been idle since boot (0 when the system does not tell).
unsigned long long idleTicksOf(int cpu) {
    std::ifstream stat("/proc/stat");
    const std::string name = "cpu" + std::to_string(cpu);
    for (std::string line; std::getline(stat, line);) {
        std::istringstream fields(line);
        std::string label;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0;
        if (fields >> label >> user >> nice >> system >> idle && label == name) return idle;
    }
    return 0;
}

// A worker asked to sit out while another program's thread keeps its CPU busy
// runs no piece of any call as long as that thread runs, however often it
// checks, and the regions planned meanwhile leave it aside; once its CPU is
// free again it takes part again.
TEST(ComputePoolTest, AWorkerSitsOutWhileAnotherThreadKeepsItsCpuBusy) {
    ComputePool& pool = ComputePool::shared();
    const std::vector<int> cpus = CpuBudget::allowedCpus();
    if (pool.workerCount() == 0 || cpus.size() <= pool.workerCount()) {
        GTEST_SKIP() << "no workers kept to CPUs of their own";
    }
    const std::size_t all = std::min<std::size_t>(64, pool.workerCount() + 1);
    const std::size_t last = pool.workerCount() - 1;
    // This thread keeps to the callers' CPU, so that it is not what takes the worker's.
    const KeptToCpu caller(cpus[0]);
    std::atomic<bool> lastRan{false};
    auto runCall = [&] {
        parallelFor(8 * (pool.workerCount() + 1), [&](std::size_t) {
            volatile double spin = 0;
            for (int k = 0; k < 20000; ++k) spin = spin + k;  // long enough for workers to join
            if (pool.currentWorker() == last) lastRan = true;
        });
    };
    std::atomic<bool> spinning{false}, stop{false};
    std::thread other([&] {
        const KeptToCpu onWorkersCpu(cpus[last + 1]);
        spinning = true;
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    while (!spinning.load()) std::this_thread::yield();
    pool.sitOut(last, std::chrono::milliseconds(200));
    EXPECT_EQ(pool.sittingOut(), 1u);
    EXPECT_EQ(ParallelStages::plannedThreads(), std::min<std::size_t>(64, pool.workerCount()));
    // Long enough for several checks of its CPU.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
         std::chrono::steady_clock::now() < until;) {
        runCall();
    }
    EXPECT_FALSE(lastRan.load()) << "worker " << last << " ran a piece while its CPU was busy";
    EXPECT_EQ(pool.sittingOut(), 1u);
    stop = true;
    other.join();
    // Bounded generously. Other programs of a busy machine may keep its CPU
    // busy throughout: it then rightly stays out, which only a CPU mostly
    // idle meanwhile makes a fault.
    const auto start = std::chrono::steady_clock::now();
    const unsigned long long idleBefore = idleTicksOf(cpus[last + 1]);
    while ((!lastRan.load() || pool.sittingOut() != 0) && std::chrono::steady_clock::now() < start + std::chrono::seconds(60)) {
        runCall();
    }
    if (!lastRan.load() || pool.sittingOut() != 0) {
        const double idleSeconds = static_cast<double>(idleTicksOf(cpus[last + 1]) - idleBefore) / ::sysconf(_SC_CLK_TCK);
        const double idleShare = idleSeconds / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (idleShare < 0.8) GTEST_SKIP() << "other programs kept CPU " << cpus[last + 1] << " busy (idle " << idleShare << ")";
        ADD_FAILURE() << "worker " << last << " stayed out while its CPU was idle " << idleShare << " of the time";
    }
    EXPECT_EQ(ParallelStages::plannedThreads(), all);
}

// Each worker runs on one CPU of its own among those the process may use, and
// none on the first, which is left to the callers: spinning workers sharing a
// CPU would take turns while another idles.
TEST(ComputePoolTest, EachWorkerKeepsToACpuOfItsOwnLeavingTheFirstToTheCallers) {
    const std::vector<int> allowed = CpuBudget::allowedCpus();
    ASSERT_FALSE(allowed.empty());
    const std::size_t workers = ComputePool::shared().workerCount();
    if (workers == 0) GTEST_SKIP() << "a single CPU: no workers";
    std::mutex mutex;
    std::map<std::size_t, std::vector<int>> cpusOfWorker;
    const ComputePool::StayAwake awake;
    parallelFor(64 * (workers + 1), [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // lets the workers join
        const std::size_t worker = ComputePool::shared().currentWorker();
        if (worker == workers) return;
        std::vector<int> cpus = CpuBudget::allowedCpus();
        const std::lock_guard lock(mutex);
        cpusOfWorker[worker] = std::move(cpus);
    });
    ASSERT_FALSE(cpusOfWorker.empty());
    std::set<int> taken;
    for (const auto& [worker, cpus] : cpusOfWorker) {
        ASSERT_EQ(cpus.size(), 1u) << "worker " << worker;
        EXPECT_NE(std::find(allowed.begin() + 1, allowed.end(), cpus[0]), allowed.end()) << "worker " << worker;
        EXPECT_TRUE(taken.insert(cpus[0]).second) << "worker " << worker << " shares CPU " << cpus[0];
    }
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
