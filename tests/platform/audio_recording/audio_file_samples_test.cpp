#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/files/audio_file_error.h"
#include "tests/support/encoded_audio_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;

std::vector<float> readAll(const fs::path& file) {
    std::vector<float> all;
    AudioFileSamples::read(file, [&](const float* samples, std::size_t count) { all.insert(all.end(), samples, samples + count); });
    return all;
}

// `seconds` of silence in every one of `channels` planes at `rate`, with a
// tone of `hz` from `from` to `to` seconds.
std::vector<std::vector<float>> toneBurst(int channels, int rate, double seconds, double hz, double from, double to) {
    std::vector<float> plane(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (std::size_t i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate); ++i) {
        plane[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    }
    return std::vector<std::vector<float>>(static_cast<std::size_t>(channels), plane);
}

// What the recorder was fed comes back sample for sample in number and, up to
// the codec's loss, in place: a click stays where it was.
TEST(AudioFileSamplesTest, ARecordedFileDecodesToTheSamplesFedAndKeepsThemInPlace) {
    test::TempDir dir;
    for (const std::size_t length : {std::size_t{1000}, std::size_t{1024}, std::size_t{3 * kRate + 123}}) {
        SCOPED_TRACE(length);
        const fs::path file = dir / ("take_" + std::to_string(length) + ".m4a");
        std::vector<float> fed(length, 0.0f);
        const std::size_t click = length / 2;
        for (std::size_t i = 0; i < 48 && click + i < length; ++i) fed[click + i] = 0.8f;
        auto source = std::make_shared<ManualCaptureSource>();
        {
            AudioRecorder recorder(file, AudioRecorderSettings{}, source);
            ASSERT_TRUE(recorder.record());
            source->feed(fed);
            recorder.stop();
        }
        const std::vector<float> decoded = readAll(file);
        EXPECT_EQ(decoded.size(), length);
        std::size_t loudest = 0;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            if (std::fabs(decoded[i]) > std::fabs(decoded[loudest])) loudest = i;
        }
        EXPECT_NEAR(double(loudest), double(click) + 24.0, 48.0) << "the click is where it was fed";
    }
}

// Whatever the sample format, channel count and rate of a file, it comes out
// as one channel at the rate asked for, as long as it is and with its sound
// where it was: a tone switched on at 0.25 s is found there, at its level.
TEST(AudioFileSamplesTest, AnySampleFormatLayoutAndRateReadsAsOneChannelAtTheAskedRate) {
    struct Case {
        const char* name;
        AVCodecID codec;
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"16-bit", AV_CODEC_ID_PCM_S16LE, 48000, 1},
        {"8-bit", AV_CODEC_ID_PCM_U8, 48000, 1},
        {"32-bit stereo", AV_CODEC_ID_PCM_S32LE, 48000, 2},
        {"double", AV_CODEC_ID_PCM_F64LE, 48000, 1},
        {"5.1", AV_CODEC_ID_PCM_S16LE, 48000, 6},
        {"44.1 kHz", AV_CODEC_ID_PCM_S16LE, 44100, 1},
        {"16 kHz 5.1", AV_CODEC_ID_PCM_S16LE, 16000, 6},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".m4a");  // named as a chunk, holding WAV
        test::writeEncodedAudio(file, {"wav", c.codec, c.rate, toneBurst(c.channels, c.rate, 1.0, 1000.0, 0.25, 0.75)});

        std::vector<float> mono;
        const AudioFileSamples::Result read = AudioFileSamples::read(
            file, [&](const float* samples, std::size_t count) { mono.insert(mono.end(), samples, samples + count); },
            {.sampleRate = kRate});
        EXPECT_TRUE(read.complete);
        EXPECT_EQ(read.sampleRate, kRate);
        EXPECT_EQ(read.fileSampleRate, c.rate);
        EXPECT_EQ(read.channels, c.channels);
        ASSERT_EQ(read.samples, std::int64_t(mono.size()));
        EXPECT_NEAR(double(mono.size()), double(kRate), 1.0) << "one second stays one second";
        const auto level = [&](double at) { return test::amplitudeAt(mono, std::size_t(at * kRate) - 240, 480, 1000.0); };
        EXPECT_NEAR(level(0.5), 0.5, 0.03) << "the tone keeps its level";
        EXPECT_LT(level(0.1), 0.02);
        EXPECT_LT(level(0.25 - 0.015), 0.02) << "the tone starts where it did";
        EXPECT_GT(level(0.25 + 0.015), 0.4);
        EXPECT_LT(level(0.9), 0.02);

        const AudioFileSamples::Result own = AudioFileSamples::read(file, [](const float*, std::size_t) {});
        EXPECT_EQ(own.sampleRate, c.rate) << "without a rate asked, the file's own";
        EXPECT_EQ(own.samples, c.rate);
    }
}

// A stream whose channel count and rate change part-way (AAC in ADTS, 5.1 at
// 48 kHz, then mono at 44.1 kHz) is read on across the change, each part in
// its place at the rate asked for.
TEST(AudioFileSamplesTest, AChangeOfChannelsAndRatePartWayIsFollowed) {
    test::TempDir dir;
    test::writeEncodedAudio(dir / "first.aac", {"adts", AV_CODEC_ID_AAC, 48000, toneBurst(6, 48000, 1.0, 500.0, 0.0, 1.0)});
    test::writeEncodedAudio(dir / "second.aac", {"adts", AV_CODEC_ID_AAC, 44100, toneBurst(1, 44100, 1.0, 1500.0, 0.0, 1.0)});
    const fs::path file = dir / "changing.aac";
    test::writeFile(file, test::readFile(dir / "first.aac") + test::readFile(dir / "second.aac"));

    for (const int asked : {0, 48000, 16000}) {
        SCOPED_TRACE(asked);
        std::vector<float> mono;
        const AudioFileSamples::Result read = AudioFileSamples::read(
            file, [&](const float* samples, std::size_t count) { mono.insert(mono.end(), samples, samples + count); },
            {.sampleRate = asked});
        const int rate = asked > 0 ? asked : 48000;
        EXPECT_EQ(read.sampleRate, rate);
        EXPECT_TRUE(read.complete);
        // Each part brings its encoder's start-up frame and its padded last frame.
        EXPECT_NEAR(double(mono.size()) / rate, 2.0, 0.1);
        const auto level = [&](double at, double hz) {
            return test::amplitudeAt(mono, std::size_t(at * rate), std::size_t(0.02 * rate), hz, rate);
        };
        EXPECT_GT(level(0.5, 500.0), 0.3);
        EXPECT_LT(level(0.5, 1500.0), 0.05);
        EXPECT_GT(level(1.6, 1500.0), 0.3) << "the mono part at its own pitch, so at its rate";
        EXPECT_LT(level(1.6, 500.0), 0.05);
    }
}

TEST(AudioFileSamplesTest, AFileThatIsNoAudioFails) {
    test::TempDir dir;
    std::ofstream(dir / "junk.m4a") << std::string(2048, '\x01');
    EXPECT_THROW(readAll(dir / "junk.m4a"), AudioFileError);
    EXPECT_THROW(readAll(dir / "missing.m4a"), AudioFileError);
}

}  // namespace
}  // namespace tandro
