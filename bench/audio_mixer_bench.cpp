// CPU cost of recording both sides of a call: mixing one minute of meeting
// audio (a 48 kHz microphone in 10 ms pieces, the output's monitor in pieces
// of its own) through the mixer, resampling, drift compensation and limiter
// included. The figure to read is the time per iteration: one minute of meeting.
// BM_MonitorPieceWithStalledMicrophone: the cost of one 10 ms monitor piece
// while the microphone has delivered nothing for the argument's seconds (a
// hung device): it must stay the same however long the stall (the backlog is
// bounded and never moved; past it each piece is mixed with silence for the
// microphone and handed on).

#include "platform/audio_recording/audio_mixer.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/audio_recording/mixed_capture_source.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using tandro::AudioMixer;

// args: the monitor's rate, its piece length in ms.
void BM_MixOneMinute(benchmark::State& state) {
    const double monitorRate = double(state.range(0));
    const auto monitorPiece = std::size_t(monitorRate * double(state.range(1)) / 1000.0);
    std::vector<float> microphone(480);
    std::vector<float> monitor(monitorPiece);
    for (std::size_t i = 0; i < microphone.size(); ++i) microphone[i] = 0.2f * float(std::sin(0.05 * double(i)));
    for (std::size_t i = 0; i < monitor.size(); ++i) monitor[i] = 0.1f * float(std::sin(0.13 * double(i)));
    std::vector<float> out;
    for (auto _ : state) {
        AudioMixer::Settings settings;
        settings.monitorRate = monitorRate;
        AudioMixer mixer(settings);
        double monitorDue = 0.0;
        for (int piece = 0; piece < 6000; ++piece) {  // 60 s of 10 ms
            const double now = 0.01 * double(piece + 1);
            // Each piece stamped with the capture time of its first sample.
            while (monitorDue <= now) {
                mixer.addMonitor(monitor.data(), monitor.size(), monitorDue - double(monitorPiece) / monitorRate, out);
                monitorDue += double(monitorPiece) / monitorRate;
            }
            out.clear();
            mixer.mix(microphone.data(), microphone.size(), now - 0.01, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["meeting_minutes_per_cpu_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixOneMinute)->Args({48000, 10})->Args({44100, 25})->Unit(benchmark::kMillisecond);

// The same through the capture source the recording uses (locks and hand-offs included).
void BM_MixedSourceOneMinute(benchmark::State& state) {
    std::vector<float> microphone(480, 0.2f);
    std::vector<float> monitor(480, 0.1f);
    double now = 0.0;
    for (auto _ : state) {
        auto mic = std::make_shared<tandro::ManualCaptureSource>(48000.0, [&now] { return now; });
        auto out = std::make_shared<tandro::ManualCaptureSource>(48000.0, [&now] { return now; });
        tandro::MixedCaptureSource mixed(mic, out, {}, [&now] { return now; });
        float sink = 0.0f;
        mixed.setSink(&sink, [&sink](const float* samples, std::size_t count, double) { sink += samples[count - 1]; });
        mixed.start();
        for (int piece = 0; piece < 6000; ++piece) {
            now += 0.01;
            out->feed(monitor);
            mic->feed(microphone);
        }
        mixed.stop();
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_MixedSourceOneMinute)->Unit(benchmark::kMillisecond);

// arg: seconds the microphone has been stalled before the timed pieces.
void BM_MonitorPieceWithStalledMicrophone(benchmark::State& state) {
    const auto stalled = int(state.range(0));
    std::vector<float> microphone(480, 0.2f);
    std::vector<float> monitor(480);
    for (std::size_t i = 0; i < monitor.size(); ++i) monitor[i] = 0.1f * float(std::sin(0.13 * double(i)));
    std::vector<float> out;
    AudioMixer mixer;
    double now = 0.0;
    // `now`: the capture time of the next pieces' first samples.
    for (int piece = 0; piece < 100; ++piece) {  // a second of both, then the microphone stops
        out.clear();
        mixer.addMonitor(monitor.data(), monitor.size(), now, out);
        mixer.mix(microphone.data(), microphone.size(), now, out);
        now += 0.01;
    }
    for (int piece = 0; piece < stalled * 100; ++piece) {
        out.clear();
        mixer.addMonitor(monitor.data(), monitor.size(), now, out);
        now += 0.01;
    }
    std::int64_t pieces = 0;
    for (auto _ : state) {
        out.clear();  // what a stalled microphone's time becomes: handed on at once
        mixer.addMonitor(monitor.data(), monitor.size(), now, out);
        now += 0.01;
        ++pieces;
    }
    benchmark::DoNotOptimize(mixer.monitorBacklog());
    state.counters["stalled_pieces_per_cpu_second"] = benchmark::Counter(double(pieces), benchmark::Counter::kIsRate);
    state.counters["held_monitor_seconds"] = double(mixer.monitorBacklog()) / 48000.0;
}
BENCHMARK(BM_MonitorPieceWithStalledMicrophone)->Arg(1)->Arg(10)->Arg(60)->Arg(600);

}  // namespace
