// Loading recorded audio into the engine's 16 kHz mono form: decode, mix down and resample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>

#include "engine/audio/audio_processor.h"
#include "tests/support/temp_dir.h"

namespace {

// A stereo 16-bit WAV file of `seconds` of two tones.
void writeStereoWav(const std::filesystem::path& file, int rate, int seconds) {
    // The product is taken in int before the cast; the longest run gives 44100 * 660 = 29,106,000
    // frames, which fits.
    const std::uint32_t frames = static_cast<std::uint32_t>(rate * seconds);
    // Four bytes per frame: the left sample at offset i * 4, the right one two bytes later.
    std::string data(frames * 4, '\0');
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Both amplitudes stay below 32767, so the narrowing cast cannot overflow.
        const auto left = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * t));
        const auto right = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 1320 * t));
        std::memcpy(&data[i * 4], &left, 2);
        std::memcpy(&data[i * 4 + 2], &right, 2);
    }
    // Appends the low n bytes of v, least significant first, as RIFF stores numbers: 16 in four
    // bytes becomes 10 00 00 00 in hex.
    auto put = [](std::string& s, std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    std::string header = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes minus 8 is 36, plus the
    // samples.
    put(header, static_cast<std::uint32_t>(36 + data.size()), 4);
    header += "WAVEfmt ";
    put(header, 16, 4);
    put(header, 1, 2);
    put(header, 2, 2);
    put(header, static_cast<std::uint32_t>(rate), 4);
    // Bytes per second: 44100 frames of 4 bytes make 176,400.
    put(header, static_cast<std::uint32_t>(rate) * 4, 4);
    put(header, 4, 2);
    put(header, 16, 2);
    header += "data";
    put(header, static_cast<std::uint32_t>(data.size()), 4);
    std::ofstream(file, std::ios::binary) << header << data;
}

void BM_LoadStereo44kHz(benchmark::State& state) {
    tandro::test::TempDir dir;
    const int seconds = static_cast<int>(state.range(0));
    const auto path = dir / "meeting.wav";
    // Written before the timed loop, so only loading is measured.
    writeStereoWav(path, 44100, seconds);
    std::size_t samples = 0;
    for (auto _ : state) {
        auto loaded = murmelo::AudioProcessor::loadAudio(path.string());
        samples = loaded.size();
        benchmark::DoNotOptimize(loaded.data());
    }
    state.counters["samples"] = static_cast<double>(samples);
    // Seconds of audio loaded per second of wall time.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The arguments are seconds of audio: one minute, then eleven, about 116 MB of samples.
BENCHMARK(BM_LoadStereo44kHz)->Arg(60)->Arg(660)->Unit(benchmark::kMillisecond);

}  // namespace
