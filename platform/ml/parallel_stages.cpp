#include "platform/ml/parallel_stages.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/ml/compute_pool.h"

namespace murmelo {

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread waiting for a stage or a flag looks out before it sleeps.
// Waking a sleeper costs tens of microseconds where idle processors halt (on
// virtual machines in particular), so a thread looks out through the longer
// waits of a step too. Every kSpinBeforeYield it offers its processor to
// other threads; when one takes it for longer than kGivenAway, the machine has
// more runnable threads than processors, and the thread sleeps at once rather
// than keep the one it waits for from running.
constexpr auto kLookout = std::chrono::microseconds(1000);
constexpr auto kSpinBeforeYield = std::chrono::microseconds(30);
constexpr auto kGivenAway = std::chrono::microseconds(20);
// The longest the workers look out for the next region after one ended.
constexpr auto kLookoutAfterRegion = std::chrono::microseconds(1000);
// How long a worker kept off its processor during a region sits out while
// another program keeps it busy (see ComputePool::sitOut): long against a
// step, so that trying again costs little.
constexpr auto kSitOut = std::chrono::microseconds(200000);
// The most a waiting thread reads ahead of its pieces of the next stage: two
// of the products' pieces (at most 128 KB of weights each) or one of the
// cross-attention's runs of keys (about 256 KB), so that what it asks for
// is still in its caches when the stage begins. Twice as much was no faster.
constexpr std::size_t kReadAheadBytes = 256 * 1024;

// How long a worker may wait for its processor within a region, all in all,
// before it sits out: a short-lived thread (audio, the interface) taking its
// processor for a moment costs less than working on fewer threads.
constexpr long long kKeptOffNanoseconds = 300000;

// Nanoseconds this thread has waited for a processor while it could run
// (sleeping not counted); -1 when the system does not tell. For pool workers
// only: each keeps its own file open for good.
long long waitedForProcessor() {
    thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[96];
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0) return -1;
    text[length] = '\0';
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return -1;
    return static_cast<long long>(waiting);
}

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The values of a flag between pieces: not raised (0), raised, or not raised
// with a thread asleep waiting for it, which the raising thread must wake.
constexpr std::uint32_t kRaised = 1;
constexpr std::uint32_t kAwaited = 2;

// Looks out for `flag` to be raised for up to kLookout; false when it was not.
// Meanwhile asks, a few lines at a time, for the memory `ahead` names in this
// core's cache (at most kReadAheadBytes).
template <typename Parts>
bool lookOut(const std::atomic<std::uint32_t>& flag, const Parts& ahead) {
    std::size_t part = 0, left = kReadAheadBytes;
    const char* next = nullptr;
    const char* end = nullptr;
    const auto start = Clock::now();
    const auto until = start + kLookout;
    auto yieldAt = start + kSpinBeforeYield;
    for (unsigned round = 1; flag.load(std::memory_order_acquire) != kRaised; ++round) {
        if (next == end && part < ahead.count && left > 0) {
            next = static_cast<const char*>(ahead.parts[part].data);
            const std::size_t bytes = std::min(ahead.parts[part].bytes, left);
            end = next + bytes;
            left -= bytes;
            ++part;
        }
        if (next < end) {
            __builtin_prefetch(next, 0, 2);
            __builtin_prefetch(next + 64, 0, 2);
            next += 128;
        } else {
            for (int i = 0; i < 8; ++i) pauseBriefly();
        }
        if (round % 16 == 0) {
            const auto now = Clock::now();
            if (now > until) return false;
            if (now > yieldAt) {
                std::this_thread::yield();
                yieldAt = Clock::now();
                if (yieldAt - now > kGivenAway) return false;  // another thread wanted the processor
                yieldAt += kSpinBeforeYield;
            }
        }
    }
    return true;
}

// This thread's place among a region's `threads`, one of those still free in
// `places` (a bit each): the caller's is the first, a worker's the one after
// its number (wrapped round), so that a thread has the same place from one
// region to the next as long as the same threads come.
std::size_t takePlace(std::atomic<std::uint64_t>& places, std::size_t threads) {
    const ComputePool& pool = ComputePool::shared();
    const std::size_t worker = pool.currentWorker();
    std::size_t place = worker == pool.workerCount() || threads < 2 ? 0 : 1 + worker % (threads - 1);
    for (std::uint64_t taken = places.fetch_or(std::uint64_t{1} << place); taken & (std::uint64_t{1} << place);
         taken = places.fetch_or(std::uint64_t{1} << place)) {
        place = static_cast<std::size_t>(std::countr_one(taken));
    }
    return place;
}

}  // namespace

void ParallelStages::run(std::size_t stageCount, const std::function<void(ParallelStages&)>& program) {
    Shared shared;
    shared.stages = std::make_unique<Stage[]>(stageCount);
    shared.stageCount = stageCount;
    shared.threads = plannedThreads();
    shared.linesPerThread = (stageCount + 15) / 16;
    shared.handedOut = std::make_unique<CounterLine[]>(shared.threads * shared.linesPerThread);
    const auto start = Clock::now();
    std::atomic<std::uint64_t> places{0};
    parallelFor(shared.threads, [&](std::size_t) {
        ComputePool& pool = ComputePool::shared();
        const std::size_t worker = pool.currentWorker();
        const bool isWorker = worker < pool.workerCount();
        const long long waitedBefore = isWorker ? waitedForProcessor() : -1;
        ParallelStages member(shared, takePlace(places, shared.threads));
        program(member);
        // A worker that other threads kept off its processor here (its
        // processor is busy with other programs) would hold up the stages of
        // the next regions too, a piece it took waiting until it runs again.
        if (waitedBefore >= 0 && waitedForProcessor() - waitedBefore > kKeptOffNanoseconds) pool.sitOut(worker, kSitOut);
        // Regions mostly come in sequences (the steps of a decoding), their
        // callers back after a short while: the workers look out for the next
        // one about as long as this one took so far (bounded), so that it does
        // not wait for them to be woken, and a last region costs at most that
        // much looking out. Every thread asks as it leaves, not only the caller
        // at the end: those through early would otherwise fall asleep while
        // the last pieces are still running.
        if (shared.threads > 1) {
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            ComputePool::shared().lookOutFor(std::min(took, kLookoutAfterRegion));
        }
    });
}

std::size_t ParallelStages::plannedThreads() {
    // The threads that take part now (workers sitting out left aside), at most
    // 64, the places being bits of one word.
    const ComputePool& pool = ComputePool::shared();
    const std::size_t taking = pool.workerCount() - std::min(pool.workerCount(), pool.sittingOut()) + 1;
    return std::min<std::size_t>({64, pool.threadsForCaller(), taking});
}

std::size_t ParallelStages::nextStage() {
    if (cursor_ >= shared_.stageCount) throw std::logic_error("ParallelStages: more stages than planned");
    return cursor_++;
}

void ParallelStages::finish(Stage& stage) {
    // Sequentially consistent, like the sleeper count in await(): either a
    // waiter sees the stage complete or this thread sees it sleeping.
    stage.complete.store(kRaised);
    if (stage.sleepers.load() > 0) stage.complete.notify_all();
}

void ParallelStages::raise(std::atomic<std::uint32_t>& flag) {
    // A system call only when someone sleeps: raising is frequent, and waiters mostly look out.
    if (flag.exchange(kRaised, std::memory_order_acq_rel) == kAwaited) flag.notify_all();
}

void ParallelStages::awaitRaised(std::atomic<std::uint32_t>& flag) {
    if (lookOut(flag, ReadAheads{})) return;
    std::uint32_t seen = 0;
    if (!flag.compare_exchange_strong(seen, kAwaited) && seen == kRaised) return;
    while (flag.load() != kRaised) flag.wait(kAwaited);
}

void ParallelStages::await(Stage& stage, const ReadAheads& readAhead) {
    if (lookOut(stage.complete, readAhead)) return;
    stage.sleepers.fetch_add(1);
    while (stage.complete.load() != kRaised) stage.complete.wait(0);
    stage.sleepers.fetch_sub(1);
}

}  // namespace murmelo
