#include "platform/ml/parallel_stages.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/ml/compute_pool.h"

namespace murmelo {

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread waiting for a stage looks out before it sleeps: a stage
// of a decoder step takes some microseconds, so waits are mostly shorter; a
// thread the system has paused takes longer, and the threads waiting for it
// then leave it the processors.
constexpr auto kLookout = std::chrono::microseconds(30);
// The longest the workers look out for the next region after one ended.
constexpr auto kLookoutAfterRegion = std::chrono::microseconds(1000);

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Looks out for `flag` to be set for a short while, then sleeps in the kernel
// until it is, counted in `sleepers` (when given) so that the setter knows to wake it.
void lookOutThenSleep(std::atomic<std::uint32_t>& flag, std::atomic<std::uint32_t>* sleepers) {
    const auto until = Clock::now() + kLookout;
    for (unsigned round = 1; flag.load(std::memory_order_acquire) == 0; ++round) {
        for (int i = 0; i < 8; ++i) pauseBriefly();
        if (round % 16 == 0 && Clock::now() > until) {
            if (sleepers) sleepers->fetch_add(1);
            while (flag.load() == 0) flag.wait(0);
            if (sleepers) sleepers->fetch_sub(1);
            return;
        }
    }
}

}  // namespace

void ParallelStages::run(std::size_t stageCount, const std::function<void(ParallelStages&)>& program) {
    Shared shared;
    shared.stages = std::make_unique<Stage[]>(stageCount);
    shared.stageCount = stageCount;
    shared.threads = ComputePool::shared().threadsForCaller();
    const auto start = Clock::now();
    parallelFor(shared.threads, [&](std::size_t) {
        ParallelStages member(shared);
        program(member);
    });
    // Regions mostly come in sequences (the steps of a decoding), their callers
    // back after a short while: the workers look out for the next one about as
    // long as this one took (bounded), so that it does not wait for them to be
    // woken, and a last region costs at most that much looking out.
    if (shared.threads > 1) {
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        ComputePool::shared().lookOutFor(std::min(took, kLookoutAfterRegion));
    }
}

ParallelStages::Stage& ParallelStages::next() {
    if (cursor_ >= shared_.stageCount) throw std::logic_error("ParallelStages: more stages than planned");
    return shared_.stages[cursor_++];
}

void ParallelStages::finish(Stage& stage) {
    // Sequentially consistent, like the sleeper count in await(): either a
    // waiter sees the stage complete or this thread sees it sleeping.
    stage.complete.store(1);
    if (stage.sleepers.load() > 0) stage.complete.notify_all();
}

void ParallelStages::raise(std::atomic<std::uint32_t>& flag) {
    flag.store(1, std::memory_order_release);
    flag.notify_all();
}

void ParallelStages::awaitRaised(std::atomic<std::uint32_t>& flag) { lookOutThenSleep(flag, nullptr); }

void ParallelStages::await(Stage& stage) { lookOutThenSleep(stage.complete, &stage.sleepers); }

}  // namespace murmelo
