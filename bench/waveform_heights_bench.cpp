// The recording tab's one-time costs for a meeting: the waveform heights of a
// long recording (one decoding pass with a reused 30-second buffer), and the
// player's decoding and time-stretching, measured against the real-time need.

#include "platform/audio_playback/audio_player.h"
#include "platform/audio_playback/null_audio_output.h"
#include "tests/platform/audio_playback/audio_fixture_writer.h"
#include "tests/support/temp_dir.h"
#include "views/waveform_heights.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kRate = 44100;
constexpr double kMinutes = 10;

// A ten-minute mono AAC recording of a tone whose loudness swells and fades.
const std::filesystem::path& recording() {
    static tandro::test::TempDir temp;
    static const std::filesystem::path file = [] {
        const auto path = temp / "audio.m4a";
        std::vector<float> samples(static_cast<std::size_t>(kMinutes * 60 * kRate));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            samples[i] = static_cast<float>(0.4 * (0.5 + 0.5 * std::sin(t / 7)) * std::sin(2 * M_PI * 220 * t));
        }
        tandro::test::writeMonoFixture(path, samples, kRate);
        return path;
    }();
    return file;
}

void BM_WaveformHeightsOfTenMinutes(benchmark::State& state) {
    const auto& file = recording();
    for (auto _ : state) benchmark::DoNotOptimize(tandro::WaveformHeights::compute(file));
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kMinutes * 60 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveformHeightsOfTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// One minute of playback pulled as fast as the player can make it, per speed.
void BM_PlaybackMinute(benchmark::State& state) {
    const float rate = static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state) {
        state.PauseTiming();
        auto output = std::make_unique<tandro::NullAudioOutput>();
        auto* out = output.get();
        auto player = tandro::AudioPlayer::open(recording(), std::move(output));
        player->setEnableRate(true);
        player->setRate(rate);
        player->play();
        state.ResumeTiming();
        std::size_t pulled = 0;
        while (pulled < static_cast<std::size_t>(60 * kRate)) pulled += out->pull(1024);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaybackMinute)->Arg(75)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
