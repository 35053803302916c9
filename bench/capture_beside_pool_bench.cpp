// Recording both sides of a call while every core is busy with model work:
// two reading threads (the microphone's and the monitor's stand-ins) wake
// every 10 ms and hand a piece stamped with its capture time to the mixed
// source, beside one busy thread per core at the niceness of the argument (the
// engine's pool). Counters:
//   microphone_late_max_ms, monitor_late_max_ms, monitor_late_p99_ms: how late
//     the reading threads woke for their pieces;
//   other_side_hole_ms: output in which the computer's sound (a constant
//     level; the microphone is silent) is missing: must be 0.
// One iteration is 10 s of meeting. Run it beside `stress-ng --cpu <cores>`
// as well to see a machine busy with other programs too.

#include "platform/audio_recording/manual_capture_source.h"
#include "platform/audio_recording/mixed_capture_source.h"
#include "platform/audio_recording/steady_seconds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace std::chrono;
using tandro::ManualCaptureSource;
using tandro::MixedCaptureSource;

constexpr double kRate = 48000.0;
constexpr std::size_t kPiece = 480;
constexpr int kPieces = 1000;  // 10 s

// Feeds `source` a piece every 10 ms from `start` on; answers how late it woke each time, in ms.
std::vector<double> readEvery10Ms(ManualCaptureSource& source, float level, double start,
                                  steady_clock::time_point wakeStart) {
    std::vector<double> late;
    const std::vector<float> piece(kPiece, level);
    for (int k = 0; k < kPieces; ++k) {
        const auto due = wakeStart + microseconds(10000 * (k + 1));
        std::this_thread::sleep_until(due);
        late.push_back(duration<double, std::milli>(steady_clock::now() - due).count());
        source.feed(piece.data(), kPiece, start + k * 0.01);
    }
    return late;
}

void BM_RecordBesideBusyPool(benchmark::State& state) {
    const int nice = int(state.range(0));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double micLate = 0.0, monitorLate = 0.0, monitorP99 = 0.0, hole = 0.0;
    for (auto _ : state) {
        std::atomic<bool> busy{true};
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < cores; ++i) {
            pool.emplace_back([&busy, nice] {
                ::setpriority(PRIO_PROCESS, 0, nice);  // this thread only, on Linux
                volatile double x = 1.0;
                while (busy.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
            });
        }
        auto microphone = std::make_shared<ManualCaptureSource>(kRate);
        auto monitor = std::make_shared<ManualCaptureSource>(kRate);
        MixedCaptureSource mixed(microphone, monitor);
        std::int64_t silent = 0, received = 0;
        mixed.setSink(&mixed, [&](const float* samples, std::size_t count, double) {
            for (std::size_t i = 0; i < count; ++i, ++received) {
                // The first 0.2 s hold the mixer's hold-back of silence; the last moments may be cut by the stop.
                const bool inside = received >= std::int64_t(0.2 * kRate) && received < std::int64_t(9.8 * kRate);
                if (inside && samples[i] == 0.0f) ++silent;
            }
        });
        mixed.start();
        const double start = tandro::steadySeconds();
        const auto wakeStart = steady_clock::now();
        std::vector<double> micLates, monitorLates;
        std::thread micThread([&] { micLates = readEvery10Ms(*microphone, 0.0f, start, wakeStart); });
        std::thread monitorThread([&] { monitorLates = readEvery10Ms(*monitor, 0.5f, start, wakeStart); });
        micThread.join();
        monitorThread.join();
        mixed.stop();
        busy = false;
        for (auto& thread : pool) thread.join();
        std::sort(monitorLates.begin(), monitorLates.end());
        micLate = std::max(micLate, *std::max_element(micLates.begin(), micLates.end()));
        monitorLate = std::max(monitorLate, monitorLates.back());
        monitorP99 = std::max(monitorP99, monitorLates[std::size_t(0.99 * double(monitorLates.size()))]);
        hole = std::max(hole, double(silent) / kRate * 1000.0);
    }
    state.counters["microphone_late_max_ms"] = micLate;
    state.counters["monitor_late_max_ms"] = monitorLate;
    state.counters["monitor_late_p99_ms"] = monitorP99;
    state.counters["other_side_hole_ms"] = hole;
}
BENCHMARK(BM_RecordBesideBusyPool)->Arg(0)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
