#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace murmelo {

// One parallel region for a sequence of dependent stages (a decoder step):
// the same program runs on the calling thread and on the pool workers it may
// use, and every thread walks the program's stages in the same order. A stage
// is a count of independent pieces that the threads present claim one at a
// time, followed by an optional tail that the thread finishing the last piece
// runs alone; nobody starts the next stage before the tail is done. Waiting
// threads look out for a short while and then sleep in the kernel, so a busy
// machine is not made slower by more threads.
//
// A thread that joins late (a worker woken after the caller began, or never)
// finds the finished stages complete and passes them without running them: the
// caller can finish the whole program alone. So pieces and tails must read only
// state shared by the program (never what a thread computed outside a piece),
// and the program's control flow must be the same on every thread.
class ParallelStages {
public:
    // Runs program(stages) on the calling thread and up to threadsForCaller() - 1
    // workers; at most `stageCount` stages. Returns when every thread is done.
    static void run(std::size_t stageCount, const std::function<void(ParallelStages&)>& program);

    // Threads the region was started for: the split of a stage's work into
    // about this many pieces (or a multiple) keeps every thread busy.
    std::size_t threads() const { return shared_.threads; }

    // Memory a thread may read ahead while it waits for a stage to end.
    struct ReadAhead {
        const void* data = nullptr;
        std::size_t bytes = 0;
    };

    // The next stage: body(i) for every i < count (at least one piece), then
    // tail(). Piece i < threads() is first offered to the thread of that index
    // (its share of the first round), the rest go to whoever comes. A thread
    // through with its pieces before the stage ends reads ahead, while it
    // waits, what readAhead(i) names for its first piece i of the next stage.
    template <typename Body, typename Tail, typename ReadAheadFor>
    void forEach(std::size_t count, const Body& body, const Tail& tail, const ReadAheadFor& readAhead) {
        Stage& stage = next();
        const std::size_t pieces = count == 0 ? 1 : count;  // an empty stage still runs its tail once
        const std::size_t firstRound = std::min(pieces, shared_.threads);
        std::size_t ran = 0;
        auto runPiece = [&](std::size_t i) {
            if (i < count) body(i);
            ++ran;
        };
        if (index_ < firstRound && claimFirst(stage, index_)) runPiece(index_);
        // The first round's pieces of threads that have not come yet, before
        // any later piece: a piece waiting for another's flag then always
        // waits for one a running thread has claimed.
        for (std::uint64_t claimed = stage.firstClaimed.load(std::memory_order_relaxed); claimed != allFirst(firstRound);) {
            const auto i = static_cast<std::size_t>(std::countr_one(claimed));
            if (claimFirst(stage, i)) runPiece(i);
            claimed = stage.firstClaimed.load(std::memory_order_relaxed);
        }
        for (std::size_t i = firstRound + stage.next.fetch_add(1, std::memory_order_relaxed); i < pieces;
             i = firstRound + stage.next.fetch_add(1, std::memory_order_relaxed)) {
            runPiece(i);
        }
        if (ran > 0 && stage.done.fetch_add(ran, std::memory_order_acq_rel) + ran == pieces) {
            tail();
            finish(stage);
            return;
        }
        await(stage, readAhead(index_));
    }
    template <typename Body, typename Tail>
    void forEach(std::size_t count, const Body& body, const Tail& tail) {
        forEach(count, body, tail, [](std::size_t) { return ReadAhead{}; });
    }
    template <typename Body>
    void forEach(std::size_t count, const Body& body) {
        forEach(count, body, [] {});
    }
    // A stage of one piece: body runs once, on one thread.
    template <typename Body>
    void single(const Body& body) {
        forEach(1, [&](std::size_t) { body(); });
    }

    // A flag between pieces of one stage: a piece that needs another's result
    // waits for the flag that piece raises. The piece raising it must have been
    // handed out before the waiting one (its index is lower), so it is in the works.
    // A flag is 0 until raised (its owner sets it so while no piece waits on
    // it); raising and waiting go through these two calls only.
    static void raise(std::atomic<std::uint32_t>& flag);
    static void awaitRaised(std::atomic<std::uint32_t>& flag);

    ParallelStages(const ParallelStages&) = delete;
    ParallelStages& operator=(const ParallelStages&) = delete;

private:
    // The flag the waiting threads poll lies on a cache line of its own, so
    // that their polling does not take the counters' line away from the
    // threads still claiming and finishing pieces.
    struct alignas(64) Stage {
        std::atomic<std::uint64_t> firstClaimed{0};  // the first round's pieces claimed, a bit each
        std::atomic<std::size_t> next{0};            // pieces after the first round claimed
        std::atomic<std::size_t> done{0};  // pieces finished
        alignas(64) std::atomic<std::uint32_t> complete{0};  // tail done
        std::atomic<std::uint32_t> sleepers{0};              // threads waiting in the kernel
    };
    struct Shared {
        std::unique_ptr<Stage[]> stages;
        std::size_t stageCount = 0;
        std::size_t threads = 1;
    };
    ParallelStages(Shared& shared, std::size_t index) : shared_(shared), index_(index) {}
    Stage& next();
    static std::uint64_t allFirst(std::size_t firstRound) {
        return firstRound >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << firstRound) - 1;
    }
    static bool claimFirst(Stage& stage, std::size_t i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        return (stage.firstClaimed.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }
    static void finish(Stage& stage);
    static void await(Stage& stage, ReadAhead readAhead);

    Shared& shared_;
    std::size_t index_;       // this thread's place among the region's threads
    std::size_t cursor_ = 0;  // this thread's next stage
};

}  // namespace murmelo
