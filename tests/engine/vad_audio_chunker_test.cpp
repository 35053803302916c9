#include "engine/decoding/vad_audio_chunker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/energy_vad.h"
#include "engine/whisper_error.h"

namespace murmelo {
namespace {

// Steady "voice": a 440 Hz tone well above the energy threshold.
std::vector<float> voice(std::size_t count, std::size_t phase = 0) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(i + phase) / 16000.0));
    return samples;
}

TEST(EnergyVADTest, FramesAreVoiceOnlyStrictlyAboveTheThreshold) {
    const EnergyVAD vad;
    EXPECT_EQ(vad.frameLengthSamples(), 1600);
    EXPECT_EQ(vad.frameOverlapSamples(), 0);
    EXPECT_FLOAT_EQ(vad.energyThreshold(), 0.02f);
    // A constant signal has its own value as root mean square.
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(1600, 0.02f)), std::vector<bool>{false});
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(1600, 0.0201f)), std::vector<bool>{true});
    EXPECT_TRUE(vad.voiceActivity({}).empty());
    // 1601 samples make two frames; the second holds one sample.
    std::vector<float> samples(1601, 0.0f);
    samples.back() = 0.5f;
    EXPECT_EQ(vad.voiceActivity(samples), (std::vector<bool>{false, true}));

    const auto fromSeconds = EnergyVAD::initWithSeconds(16000, 0.1f, 0.05f, 0.3f);
    EXPECT_EQ(fromSeconds.frameLengthSamples(), 1600);
    EXPECT_EQ(fromSeconds.frameOverlapSamples(), 800);
    EXPECT_FLOAT_EQ(fromSeconds.secondsOfFrame(5), 0.5f);
    EXPECT_EQ(fromSeconds.sampleIndexOfFrame(3), 4800);
    EXPECT_EQ(vad.asyncVoiceActivity(std::vector<float>(3200, 0.5f)).get(), (std::vector<bool>{true, true}));
}

TEST(EnergyVADTest, LongestSilenceAndActiveRanges) {
    using Flags = std::vector<bool>;
    const std::vector<std::pair<Flags, std::optional<std::pair<int, int>>>> cases{
        {{true, false, false, true, false, false, true}, std::make_pair(1, 3)},
        {{true, true}, std::nullopt},
        {{false, false, false}, std::make_pair(0, 3)},
        {{false, true, false, false}, std::make_pair(2, 4)},
        {{}, std::nullopt},
    };
    for (const auto& [flags, expected] : cases) EXPECT_EQ(VoiceActivityDetector::longestSilence(flags), expected);

    // Flags true, true, false, true over 6000 samples.
    std::vector<float> samples(6000, 0.5f);
    std::fill(samples.begin() + 3200, samples.begin() + 4800, 0.0f);
    EXPECT_EQ(EnergyVAD().activeSampleRanges(samples), (std::vector<std::pair<int, int>>{{0, 3200}, {4800, 6000}}));
}

std::vector<std::pair<std::int64_t, std::size_t>> layout(const std::vector<AudioChunk>& chunks) {
    std::vector<std::pair<std::int64_t, std::size_t>> result;
    for (const auto& chunk : chunks) result.emplace_back(chunk.seekOffsetIndex, chunk.audioSamples.size());
    return result;
}

TEST(VADAudioChunkerTest, SteadyVoiceIsCutAtWindowsAndNoTailIsLost) {
    const VADAudioChunker chunker;
    using Layout = std::vector<std::pair<std::int64_t, std::size_t>>;
    const std::vector<std::pair<std::size_t, Layout>> cases{
        {480000, {{0, 480000}}},
        {480001, {{0, 480000}, {480000, 1}}},
        {1000000, {{0, 480000}, {480000, 480000}, {960000, 40000}}},
        {1010000, {{0, 480000}, {480000, 480000}, {960000, 50000}}},
        // The last 10,000 samples are too short for a chunk of their own, and the window before
        // them is full: they still come back, as a short chunk.
        {970000, {{0, 480000}, {480000, 480000}, {960000, 10000}}},
    };
    for (const auto& [count, expected] : cases) {
        const auto samples = voice(count);
        const auto chunks = chunker.chunkAll(samples, 480000, std::nullopt);
        EXPECT_EQ(layout(chunks), expected) << count;
        std::size_t total = 0;
        for (const auto& chunk : chunks) {
            EXPECT_TRUE(std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(),
                                   samples.begin() + chunk.seekOffsetIndex));
            total += chunk.audioSamples.size();
        }
        EXPECT_EQ(total, count);
    }
}

TEST(VADAudioChunkerTest, CutsInTheMiddleOfTheLongestPauseOfTheSecondHalf) {
    // Second half of the first window starts at 240,000; frames 100..119 of it are silent.
    auto samples = voice(700000);
    const std::int64_t middle = 240000;
    std::fill(samples.begin() + middle + 100 * 1600, samples.begin() + middle + 120 * 1600, 0.0f);
    // A shorter pause earlier in the half does not win.
    std::fill(samples.begin() + middle + 10 * 1600, samples.begin() + middle + 15 * 1600, 0.0f);
    const auto chunks = VADAudioChunker().chunkAll(samples, 480000, std::nullopt);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
    EXPECT_EQ(chunks[0].audioSamples.size(), std::size_t(middle + 110 * 1600));
    EXPECT_EQ(chunks[1].seekOffsetIndex, middle + 110 * 1600);
    EXPECT_EQ(chunks[1].seekOffsetIndex + std::int64_t(chunks[1].audioSamples.size()), 700000);
}

TEST(VADAudioChunkerTest, ClipsAreChunkedInsideTheAudioOnly) {
    const auto samples = voice(600000);
    DecodingOptions options;
    // 10 s to 20 s, then 30 s to a time past the end (37.5 s of audio).
    options.clipTimestamps = {10.0f, 20.0f, 30.0f, 90.0f};
    const auto chunks = VADAudioChunker().chunkAll(samples, 480000, options);
    EXPECT_EQ(layout(chunks), (std::vector<std::pair<std::int64_t, std::size_t>>{{160000, 160000}, {480000, 120000}}));

    // A clip that starts past the audio is clamped away; nothing reads beyond the samples.
    options.clipTimestamps = {50.0f};
    EXPECT_TRUE(VADAudioChunker().chunkAll(samples, 480000, options).empty());
}

std::shared_ptr<TranscriptionResult> resultWithSegment(float start, float end, int seek) {
    TranscriptionSegment segment;
    segment.seek = seek;
    segment.start = start;
    segment.end = end;
    segment.words = std::vector<WordTiming>{{" a", {1}, start, end, 0.9f}};
    return std::make_shared<TranscriptionResult>("a", std::vector<TranscriptionSegment>{segment}, "en");
}

TEST(AudioChunkingTest, RebasesResultsInDoublePrecisionAndLeavesFailedChunksOut) {
    // Offsets beyond 2^24 samples (about 17.5 minutes) must stay exact.
    const std::vector<AudioChunk> chunks{{0, {}}, {16000 * 1200 + 1, {}}, {16000 * 3600 + 8, {}}};
    const std::vector<TranscriptionOutcome> outcomes{
        TranscriptionOutcome::success({resultWithSegment(1.0f, 2.0f, 0)}),
        TranscriptionOutcome::failure(std::make_exception_ptr(WhisperError::decodingFailed("Decoding failed"))),
        TranscriptionOutcome::success({resultWithSegment(0.5f, 1.5f, 100)}),
    };
    const auto results = AudioChunking::rebaseChunkResults(outcomes, chunks);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->seekTime(), 0.0f);
    const auto last = results[1]->segments().at(0);
    EXPECT_EQ(last.seek, 16000 * 3600 + 8 + 100);
    EXPECT_EQ(last.start, static_cast<float>(3600.0005 + 0.5));
    EXPECT_EQ(last.end, static_cast<float>(3600.0005 + 1.5));
    EXPECT_EQ(last.words->at(0).start, last.start);
    EXPECT_EQ(results[1]->seekTime(), static_cast<float>(3600.0005));
}

}  // namespace
}  // namespace murmelo
