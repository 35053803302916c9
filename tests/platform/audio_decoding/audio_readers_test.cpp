// Every reader of audio files over the files that once crashed or aborted one
// of them: long files whose channel count changes, rates no player or converter
// can serve, and a declared length that makes a jump's position huge. Each
// file is read, or refused with UnsupportedSampleRateError's text, by each
// reader alike: the engine's file loading, the merge's reader, the player's
// reader and the player.
#include "platform/audio_decoding/decoded_audio_converter.h"
#include "platform/audio_decoding/unsupported_sample_rate_error.h"

#include "engine/audio/audio_file.h"
#include "engine/audio/audio_processor.h"
#include "platform/audio_playback/audio_file_reader.h"
#include "platform/audio_playback/audio_player.h"
#include "platform/audio_playback/null_audio_output.h"
#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/mono_frame_converter.h"
#include "tests/support/changing_audio_fixture.h"
#include "tests/support/crafted_wav.h"
#include "tests/support/temp_dir.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;

// The words every reader's refusal carries for audio at `rate`.
std::string refusalOf(long long rate) {
    return "sample rate of " + std::to_string(rate) + " Hz is outside the 1000 to 768000 Hz";
}

struct HostileFile {
    const char* name;
    std::function<void(const fs::path&)> write;
    // The length of its audio in seconds when it is read; nothing when refused.
    std::optional<double> seconds;
    int channels = 1;     // the channels it opens with
    int sampleRate = 0;   // its rate when read; the refused rate otherwise
};

void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.name; }

std::function<void(const fs::path&)> longChanging(std::vector<test::AudioPart> parts) {
    return [parts](const fs::path& file) { test::writeLongChangingAudio(file, parts); };
}

std::function<void(const fs::path&)> wavAt(std::uint32_t rate, std::size_t frames = 4000) {
    return [=](const fs::path& file) {
        test::writeCraftedWav(file, rate, frames);
    };
}

std::vector<HostileFile> hostileFiles() {
    return {
        // The channel count drops within the last read of the engine's first
        // 600-second window, and the file goes on past it: the second window
        // once got a buffer of fewer channels than the frames copied into it.
        {"two_then_one_at_595s.aac", longChanging({{2, 8000, 595, 440}, {1, 8000, 10, 880}}), 605.0, 2, 8000},
        {"two_then_one_at_595s.mp3", longChanging({{2, 8000, 595, 440}, {1, 8000, 10, 880}}), 605.0, 2, 8000},
        // It drops early: the first window's later reads were once refused.
        {"six_then_one_at_20s.aac", longChanging({{6, 8000, 20, 440}, {1, 8000, 600, 880}}), 620.0, 6, 8000},
        // ... and after the first window.
        {"one_then_six_after_ten_minutes.aac", longChanging({{1, 8000, 605, 440}, {6, 8000, 10, 880}}), 615.0, 1, 8000},
        {"rate_1hz.wav", wavAt(1, 64), std::nullopt, 1, 1},
        {"rate_16hz.wav", wavAt(16, 64), std::nullopt, 1, 16},
        {"rate_999hz.wav", wavAt(999), std::nullopt, 1, 999},
        {"rate_1000hz.wav", wavAt(1000), 4.0, 1, 1000},
        {"rate_768khz.wav", wavAt(768000, 38400), 0.05, 1, 768000},
        {"rate_768001hz.wav", wavAt(768001), std::nullopt, 1, 768001},
        {"rate_2ghz.wav", wavAt(2'000'000'000u, 64), std::nullopt, 1, 2'000'000'000},
        // Declares 2^58 frames at 8 kHz and holds 4000: half its declared
        // duration is 1.8e13 seconds, more microseconds than 64 bits hold.
        {"huge_declared_length.wav",
         [](const fs::path& file) {
             test::writeCraftedWav(file, 8000, 4000, std::uint64_t{1} << 58);
         },
         0.5, 1, 8000},
    };
}

// Jumps the player's controls and readers must take.
const double kHostilePositions[] = {-1e300,
                                    -1.0,
                                    0.25,
                                    1e12,
                                    1.8e13,
                                    1e300,
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};

class AudioReadersTest : public ::testing::TestWithParam<HostileFile> {
protected:
    void SetUp() override {
        file = temp / GetParam().name;
        GetParam().write(file);
    }
    test::TempDir temp;
    fs::path file;
};

TEST_P(AudioReadersTest, TheEnginesLoadingReadsItOrRefusesItsRate) {
    const HostileFile& c = GetParam();
    if (!c.seconds) {
        try {
            murmelo::AudioProcessor::loadAudio(file.string());
            ADD_FAILURE() << "loaded";
        } catch (const murmelo::AudioFileError& error) {
            EXPECT_NE(std::string(error.what()).find(refusalOf(c.sampleRate)), std::string::npos) << error.what();
        }
        return;
    }
    // Windows of 600 seconds, each made in the format the file opened with.
    const std::vector<float> samples = murmelo::AudioProcessor::loadAudio(file.string());
    EXPECT_NEAR(samples.size() / 16000.0, *c.seconds, *c.seconds * 0.005 + 0.01);

    murmelo::AudioFile audio(file);
    EXPECT_EQ(audio.channelCount(), static_cast<std::uint32_t>(c.channels));
    // A jump into the later part leaves the format as it opened.
    audio.setFramePosition(audio.length() - 1000);
    EXPECT_EQ(audio.channelCount(), static_cast<std::uint32_t>(c.channels));
    murmelo::AudioBuffer buffer(audio.processingFormat(), 4096);
    EXPECT_EQ(audio.read(buffer, 4096), 1000u);
    // A second from any start time: nothing past the file or before it.
    for (const double at : kHostilePositions) {
        SCOPED_TRACE(at);
        const murmelo::AudioBuffer range =
            murmelo::AudioProcessor::readAudioFile(audio, murmelo::ChannelMode::sumChannels(), at, at + 1.0, std::nullopt);
        EXPECT_LE(range.frameLength(), (at > 0.0 && at < *c.seconds) ? 16001u : 0u);
    }
}

TEST_P(AudioReadersTest, TheMergesReaderReadsItOrRefusesItsRate) {
    const HostileFile& c = GetParam();
    std::int64_t handed = 0;
    const auto count = [&](const float*, std::size_t n) { handed += static_cast<std::int64_t>(n); };
    for (const bool tolerateDamage : {false, true}) {
        SCOPED_TRACE(tolerateDamage);
        handed = 0;
        if (!c.seconds) {
            try {
                AudioFileSamples::read(file, count, {.tolerateDamage = tolerateDamage, .sampleRate = 48000});
                ADD_FAILURE() << "read";
            } catch (const UnsupportedSampleRateError& error) {
                EXPECT_EQ(error.sampleRate(), c.sampleRate);
                EXPECT_NE(std::string(error.what()).find(refusalOf(c.sampleRate)), std::string::npos);
            }
            EXPECT_EQ(handed, 0);
            continue;
        }
        const AudioFileSamples::Result read =
            AudioFileSamples::read(file, count, {.tolerateDamage = tolerateDamage, .sampleRate = 48000});
        EXPECT_TRUE(read.complete) << read.damage;
        EXPECT_NEAR(handed / 48000.0, *c.seconds, *c.seconds * 0.005 + 0.01);
    }
}

TEST_P(AudioReadersTest, ThePlayersReaderReadsItInItsOpeningFormatOrRefusesItsRate) {
    const HostileFile& c = GetParam();
    if (!c.seconds) {
        try {
            AudioFileReader reader(file);
            ADD_FAILURE() << "opened";
        } catch (const UnsupportedSampleRateError& error) {
            EXPECT_EQ(error.sampleRate(), c.sampleRate);
            EXPECT_NE(std::string(error.what()).find(refusalOf(c.sampleRate)), std::string::npos);
        }
        return;
    }
    AudioFileReader reader(file);
    EXPECT_EQ(reader.sampleRate(), c.sampleRate);
    EXPECT_EQ(reader.channelCount(), c.channels);
    std::vector<std::vector<float>> block;
    std::int64_t total = 0;
    for (std::size_t n; (n = reader.read(block, 65536)) > 0;) {
        ASSERT_EQ(block.size(), static_cast<std::size_t>(c.channels));
        total += static_cast<std::int64_t>(n);
    }
    EXPECT_NEAR(static_cast<double>(total) / c.sampleRate, *c.seconds, *c.seconds * 0.005 + 0.01);
    for (const double at : kHostilePositions) {
        SCOPED_TRACE(at);
        reader.seek(at);
        const std::size_t n = reader.read(block, 64);
        // Before the start (or not a number) is the start; far past the end is nothing.
        if (!(at > 0.0)) {
            EXPECT_EQ(n, 64u);
        } else if (at >= 1e12) {
            EXPECT_EQ(n, 0u);
        }
    }
}

TEST_P(AudioReadersTest, ThePlayerPlaysItOrNamesTheRateItRefuses) {
    const HostileFile& c = GetParam();
    auto output = std::make_unique<NullAudioOutput>();
    NullAudioOutput* out = output.get();
    std::string error;
    auto player = AudioPlayer::open(file, std::move(output), &error);
    if (!c.seconds) {
        EXPECT_EQ(player, nullptr);
        EXPECT_NE(error.find(refusalOf(c.sampleRate)), std::string::npos) << error;
        return;
    }
    ASSERT_NE(player, nullptr) << error;
    player->setEnableRate(true);
    for (const float rate : {0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(rate);
        player->setRate(rate);
        EXPECT_GE(player->rate(), AudioPlayer::kMinimumRate);
        EXPECT_LE(player->rate(), AudioPlayer::kMaximumRate);
        ASSERT_TRUE(player->play());
        out->pull(static_cast<std::size_t>(c.sampleRate / 10));
    }
    for (const double at : kHostilePositions) {
        SCOPED_TRACE(at);
        player->setCurrentTime(at);
        EXPECT_GE(player->currentTime(), 0.0);
        EXPECT_LE(player->currentTime(), player->duration());
        out->pull(static_cast<std::size_t>(c.sampleRate / 10));
    }
    // From its last second it plays to the end and stops there.
    player->pause();
    player->setCurrentTime(std::max(0.0, *c.seconds - 1.0));
    ASSERT_TRUE(player->play());
    for (int guard = 0; out->isRunning() && guard < 1000; ++guard) out->pull(static_cast<std::size_t>(c.sampleRate / 10));
    EXPECT_FALSE(player->isPlaying());
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, AudioReadersTest, ::testing::ValuesIn(hostileFiles()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// A decoded frame of silence at `rate`, mono, float planes.
struct SilentFrame {
    explicit SilentFrame(int rate, int samples = 256) {
        frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = rate;
        av_channel_layout_default(&frame->ch_layout, 1);
        frame->nb_samples = samples;
        if (av_frame_get_buffer(frame, 0) < 0) throw std::runtime_error("no memory");
        std::fill_n(reinterpret_cast<float*>(frame->extended_data[0]), samples, 0.0f);
    }
    ~SilentFrame() { av_frame_free(&frame); }
    AVFrame* frame = nullptr;
};

// A stream that opens at a usual rate and later declares one outside the
// range: both converters behind the readers refuse that part by name, at the
// frame that declares it, and keep what came before.
TEST(SampleRateChangeTest, ALaterPartAtAnUnsupportedRateIsRefusedByName) {
    for (const int rate : {1, 16, 999, 768001, 2'000'000'000}) {
        SCOPED_TRACE(rate);
        AVChannelLayout mono{};
        av_channel_layout_default(&mono, 1);
        DecodedAudioConverter planes(mono, 44100);
        std::vector<std::vector<float>> out;
        planes.convert(*SilentFrame(44100).frame, out);
        const std::size_t before = out[0].size();
        try {
            planes.convert(*SilentFrame(rate).frame, out);
            ADD_FAILURE() << "converted";
        } catch (const UnsupportedSampleRateError& error) {
            EXPECT_EQ(error.sampleRate(), rate);
        }
        EXPECT_GE(out[0].size(), before);

        MonoFrameConverter mixed(48000);
        std::vector<float> samples;
        mixed.convert(*SilentFrame(44100).frame, 0, 256, samples);
        EXPECT_THROW(mixed.convert(*SilentFrame(rate).frame, 0, 256, samples), UnsupportedSampleRateError);
    }
    // The edges of the range are served.
    for (const int rate : {1000, 768000}) {
        AVChannelLayout mono{};
        av_channel_layout_default(&mono, 1);
        DecodedAudioConverter planes(mono, 44100);
        std::vector<std::vector<float>> out;
        EXPECT_NO_THROW(planes.convert(*SilentFrame(rate).frame, out)) << rate;
        MonoFrameConverter mixed(48000);
        std::vector<float> samples;
        EXPECT_NO_THROW(mixed.convert(*SilentFrame(rate).frame, 0, 256, samples)) << rate;
    }
}

}  // namespace
}  // namespace tandro
