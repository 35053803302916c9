#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace murmelo {

// One parallel region for a sequence of dependent stages (a decoder step):
// the same program runs on the calling thread and on the pool workers it may
// use, and every thread walks the program's stages in the same order. A stage
// is a count of independent pieces, each belonging to one of the threads,
// followed by an optional tail that the thread finishing the last piece runs
// alone; nobody starts the next stage before the tail is done. A thread runs
// its own pieces and then those the others have not come to yet. Waiting
// threads look out for up to a millisecond and then sleep in the kernel, at
// once when another thread wants their processor, so a busy machine is not
// made slower by more threads. A worker that other programs keep off its
// processor for long within a region sits out the next ones for a while
// (ComputePool::sitOut), and regions are planned for the threads that run.
//
// Each thread takes the same place in every region it can (the caller the
// first, each worker its own), so it runs the same pieces step after step and
// finds their data in its caches where they fit.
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
    // The threads() of a region this thread would start now: those it may use,
    // workers sitting out left aside.
    static std::size_t plannedThreads();

    // Where piece `piece` of `count` goes when each thread's pieces (those
    // with one remainder modulo `threads`) are to cover consecutive positions:
    // the k-th piece of a thread takes that thread's k-th position. A stage
    // whose pieces are stretches of memory laid out by this order has each
    // thread read one long stretch rather than every threads-th short one,
    // which the memory and the processor's prefetchers serve faster.
    static std::size_t inOrderOfOwners(std::size_t piece, std::size_t count, std::size_t threads) {
        const std::size_t owner = piece % threads, each = count / threads, more = count % threads;
        return owner * each + std::min(owner, more) + piece / threads;
    }

    // Threads the region was started for: the split of a stage's work into
    // about this many pieces (or a multiple) keeps every thread busy.
    std::size_t threads() const { return shared_.threads; }

    // Memory a thread may read ahead while it waits for a stage to end.
    struct ReadAhead {
        const void* data = nullptr;
        std::size_t bytes = 0;
    };

    // The next stage: body(i) for every i < count (at least one piece), then
    // tail(). Piece i belongs to the thread of index i % threads(), which runs
    // its own pieces in order and then takes what the others have left. The
    // first `leading` pieces are all handed out before any later one: a later
    // piece may wait for a flag a leading one raises (raise, awaitRaised). A
    // thread through with its pieces before the stage ends reads ahead, while
    // it waits, what readAhead(i) names for its own pieces i of the next stage.
    template <typename Body, typename Tail, typename ReadAheadFor>
    void forEach(std::size_t count, const Body& body, const Tail& tail, const ReadAheadFor& readAhead,
                 std::size_t leading = 0) {
        const std::size_t stageIndex = nextStage();
        Stage& stage = shared_.stages[stageIndex];
        const std::size_t pieces = count == 0 ? 1 : count;  // an empty stage still runs its tail once
        const std::size_t threads = shared_.threads;
        std::size_t ran = 0;
        auto runPieces = [&](std::size_t owner, std::size_t end) {
            for (std::size_t i = claim(owner, stageIndex, end); i < end; i = claim(owner, stageIndex, end)) {
                if (i < count) body(i);
                ++ran;
            }
        };
        auto runPiecesBefore = [&](std::size_t end) {
            runPieces(index_, end);
            for (std::size_t d = 1; d < threads; ++d) runPieces((index_ + d) % threads, end);
        };
        if (leading > 0 && leading < pieces) runPiecesBefore(leading);
        runPiecesBefore(pieces);
        if (ran > 0 && stage.done.fetch_add(ran, std::memory_order_acq_rel) + ran == pieces) {
            tail();
            finish(stage);
            return;
        }
        ReadAheads ahead;
        for (std::size_t i = index_; ahead.count < ahead.parts.size(); i += threads) {
            const ReadAhead part = readAhead(i);
            if (part.bytes == 0) break;
            ahead.parts[ahead.count++] = part;
        }
        await(stage, ahead);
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
    // waits for the flag that piece raises. The piece raising it must be one of
    // the stage's leading pieces and the waiting one not, so that the raising
    // one is in the works.
    // A flag is 0 until raised (its owner sets it so while no piece waits on
    // it); raising and waiting go through these two calls only.
    static void raise(std::atomic<std::uint32_t>& flag);
    static void awaitRaised(std::atomic<std::uint32_t>& flag);

    ParallelStages(const ParallelStages&) = delete;
    ParallelStages& operator=(const ParallelStages&) = delete;

private:
    // The flag the waiting threads poll lies on a cache line of its own, so
    // that their polling does not take the counter's line away from the
    // threads still finishing pieces.
    struct alignas(64) Stage {
        std::atomic<std::size_t> done{0};  // pieces finished
        alignas(64) std::atomic<std::uint32_t> complete{0};  // tail done
        std::atomic<std::uint32_t> sleepers{0};              // threads waiting in the kernel
    };
    struct alignas(64) CounterLine {
        std::atomic<std::uint32_t> counters[16]{};
    };
    struct Shared {
        std::unique_ptr<Stage[]> stages;
        std::size_t stageCount = 0;
        std::size_t threads = 1;
        // Per thread and stage, how many of the thread's own pieces were
        // handed out; each thread's counters on cache lines of their own.
        std::unique_ptr<CounterLine[]> handedOut;
        std::size_t linesPerThread = 0;
    };
    struct ReadAheads {
        std::array<ReadAhead, 8> parts{};
        std::size_t count = 0;
    };
    ParallelStages(Shared& shared, std::size_t index) : shared_(shared), index_(index) {}
    std::size_t nextStage();
    // Hands out owner's next piece of stage `stage` if it lies before `end`;
    // returns `end` when there is none.
    std::size_t claim(std::size_t owner, std::size_t stage, std::size_t end) {
        std::atomic<std::uint32_t>& counter =
            shared_.handedOut[owner * shared_.linesPerThread + stage / 16].counters[stage % 16];
        std::uint32_t k = counter.load(std::memory_order_relaxed);
        while (owner + k * shared_.threads < end) {
            if (counter.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) return owner + k * shared_.threads;
        }
        return end;
    }
    static void finish(Stage& stage);
    static void await(Stage& stage, const ReadAheads& readAhead);

    Shared& shared_;
    std::size_t index_;       // this thread's place among the region's threads
    std::size_t cursor_ = 0;  // this thread's next stage
};

}  // namespace murmelo
