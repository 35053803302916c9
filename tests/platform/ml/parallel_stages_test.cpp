#include "platform/ml/parallel_stages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ml/compute_pool.h"

namespace murmelo {
namespace {

const auto noReadAhead = [](std::size_t) { return ParallelStages::ReadAhead{}; };

// A chain of stages where each one reads what the one before wrote: element i
// of stage s is the sum of stage s - 1's elements i and i + 1 (the tail of a
// stage writes its last element). Run from several callers at once, so that
// regions get fewer workers than they planned for and workers join late.
TEST(ParallelStagesTest, StagesRunInOrderEveryPieceAndTailOnceOnAnyNumberOfThreads) {
    constexpr std::size_t stageCount = 40, width = 37;
    auto expected = [&] {
        std::vector<long> row(width + 1);
        std::iota(row.begin(), row.end(), 1L);
        for (std::size_t s = 0; s < stageCount; ++s) {
            std::vector<long> next(width + 1);
            for (std::size_t i = 0; i < width; ++i) next[i] = row[i] + row[i + 1];
            next[width] = row[width] + 1;
            row = next;
        }
        return row;
    }();
    for (const std::size_t callers : {1u, 4u}) {
        for (const std::size_t limit : {1u, 2u, 0u}) {
            SCOPED_TRACE("callers " + std::to_string(callers) + ", thread limit " + std::to_string(limit));
            std::vector<std::thread> threads;
            std::vector<std::vector<long>> results(callers);
            std::vector<std::atomic<int>> pieceRuns(callers * stageCount * width), tailRuns(callers * stageCount);
            for (std::size_t c = 0; c < callers; ++c) {
                threads.emplace_back([&, c] {
                    const ComputePool::ThreadLimit scope(limit);
                    std::vector<long> a(width + 1), b(width + 1);
                    std::iota(a.begin(), a.end(), 1L);
                    ParallelStages::run(stageCount, [&](ParallelStages& stages) {
                        for (std::size_t s = 0; s < stageCount; ++s) {
                            std::vector<long>& from = s % 2 == 0 ? a : b;
                            std::vector<long>& to = s % 2 == 0 ? b : a;
                            stages.forEach(
                                width,
                                [&](std::size_t i) {
                                    pieceRuns[(c * stageCount + s) * width + i].fetch_add(1);
                                    to[i] = from[i] + from[i + 1];
                                },
                                [&] {
                                    tailRuns[c * stageCount + s].fetch_add(1);
                                    to[width] = from[width] + 1;
                                });
                        }
                    });
                    results[c] = stageCount % 2 == 0 ? a : b;
                });
            }
            for (auto& t : threads) t.join();
            for (std::size_t c = 0; c < callers; ++c) EXPECT_EQ(results[c], expected) << "caller " << c;
            for (const auto& runs : pieceRuns) ASSERT_EQ(runs.load(), 1);
            for (const auto& runs : tailRuns) ASSERT_EQ(runs.load(), 1);
        }
    }
}

// Later pieces of a stage read what the leading ones made, each after the flag
// its maker raises: a slow maker (2 ms, longer than the waiters look out) sends
// them to sleep, and on one thread the makers all come first.
TEST(ParallelStagesTest, PiecesWaitingForRaisedFlagsReadWhatTheirMakersWrote) {
    constexpr std::size_t makers = 12;
    for (const std::size_t limit : {1u, 2u, 0u}) {
        SCOPED_TRACE("thread limit " + std::to_string(limit));
        const ComputePool::ThreadLimit scope(limit);
        for (int round = 0; round < 20; ++round) {
            // Two readers per flag: while the slow maker sleeps, both may be
            // asleep on its flag, and raising it must wake them both.
            std::vector<long> made(makers, 0), read(2 * makers, 0);
            const auto raised = std::make_unique<std::atomic<std::uint32_t>[]>(makers);
            ParallelStages::run(1, [&](ParallelStages& stages) {
                stages.forEach(
                    3 * makers,
                    [&](std::size_t piece) {
                        const std::size_t i = piece % makers;
                        if (piece < makers) {
                            if (i == 3 && round % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                            made[i] = 1000 + static_cast<long>(i) * round;
                            ParallelStages::raise(raised[i]);
                        } else {
                            ParallelStages::awaitRaised(raised[(i + 3) % makers]);
                            read[piece - makers] = made[(i + 3) % makers];
                        }
                    },
                    [] {}, noReadAhead, makers);
            });
            for (std::size_t r = 0; r < 2 * makers; ++r) {
                ASSERT_EQ(read[r], 1000 + static_cast<long>((r % makers + 3) % makers) * round);
            }
        }
    }
}

// A region planned for several threads whose workers are all busy elsewhere:
// the caller alone runs its own pieces and those of the others, and hands out
// every leading piece (the makers) before any later one, so that no reader
// waits for a flag that nobody is making. The caller's own pieces alone would
// send its first reader after a value made by another thread's piece.
TEST(ParallelStagesTest, ACallerLeftAloneRunsEveryLeadingPieceBeforeTheRest) {
    const std::size_t workers = ComputePool::shared().workerCount();
    if (workers == 0) GTEST_SKIP() << "the pool has no workers on this machine";
    std::atomic<bool> release{false};
    std::atomic<std::size_t> held{0};
    std::thread occupier([&] {
        parallelFor(workers + 1, [&](std::size_t) {
            held.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
        });
    });
    while (held.load() < workers + 1) std::this_thread::yield();

    // The region's threads, as the region will plan them.
    const std::size_t planned = ComputePool::shared().threadsForCaller();
    std::vector<long> made(planned, 0), read(planned, 0);
    const auto raised = std::make_unique<std::atomic<std::uint32_t>[]>(planned);
    ParallelStages::run(1, [&](ParallelStages& stages) {
        ASSERT_EQ(stages.threads(), planned);
        // Piece i < planned makes value i; piece planned + i reads value i + 1
        // (wrapped round), made by a piece of another thread's.
        stages.forEach(
            2 * planned,
            [&](std::size_t piece) {
                const std::size_t i = piece % planned;
                if (piece < planned) {
                    made[i] = 100 + static_cast<long>(i);
                    ParallelStages::raise(raised[i]);
                } else {
                    ParallelStages::awaitRaised(raised[(i + 1) % planned]);
                    read[i] = made[(i + 1) % planned];
                }
            },
            [] {}, noReadAhead, planned);
    });
    release = true;
    occupier.join();
    EXPECT_GT(planned, 1u);
    for (std::size_t i = 0; i < planned; ++i) EXPECT_EQ(read[i], 100 + static_cast<long>((i + 1) % planned));
}

// Laid out in the order of their owners, the pieces take every position once
// and each thread's pieces take consecutive positions in their own order.
TEST(ParallelStagesTest, InTheOrderOfOwnersEachThreadsPiecesAreConsecutive) {
    struct Case {
        std::size_t count, threads;
    };
    for (const Case c : {Case{16, 8}, Case{5, 3}, Case{7, 2}, Case{2, 8}, Case{9, 1}}) {
        SCOPED_TRACE(std::to_string(c.count) + " pieces, " + std::to_string(c.threads) + " threads");
        std::vector<int> taken(c.count, 0);
        constexpr std::size_t none = SIZE_MAX;  // the owner has had no piece yet
        std::vector<std::size_t> ownersNext(c.threads, none);
        for (std::size_t piece = 0; piece < c.count; ++piece) {
            const std::size_t position = ParallelStages::inOrderOfOwners(piece, c.count, c.threads);
            ASSERT_LT(position, c.count);
            ++taken[position];
            std::size_t& next = ownersNext[piece % c.threads];
            if (next != none) {
                EXPECT_EQ(position, next) << "piece " << piece;
            }
            next = position + 1;
        }
        EXPECT_EQ(taken, std::vector<int>(c.count, 1));
    }
}

TEST(ParallelStagesTest, EmptyStagesRunTheirTailAndTooManyStagesAreRefused) {
    int tails = 0, singles = 0;
    ParallelStages::run(2, [&](ParallelStages& stages) {
        stages.forEach(0, [](std::size_t) { FAIL() << "no piece in an empty stage"; }, [&] { ++tails; });
        stages.single([&] { ++singles; });
    });
    EXPECT_EQ(tails, 1);
    EXPECT_EQ(singles, 1);
    const ComputePool::ThreadLimit scope(1);
    EXPECT_THROW(ParallelStages::run(1, [](ParallelStages& stages) {
                     stages.single([] {});
                     stages.single([] {});
                 }),
                 std::logic_error);
}

}  // namespace
}  // namespace murmelo
