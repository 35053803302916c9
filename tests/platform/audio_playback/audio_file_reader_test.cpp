#include "platform/audio_playback/audio_file_reader.h"

#include "platform/audio_playback/audio_player.h"
#include "platform/audio_playback/null_audio_output.h"
#include "tests/platform/audio_playback/audio_fixture_writer.h"
#include "tests/support/changing_audio_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_analysis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tandro {
namespace {

TEST(AudioFileReaderTest, WavComesBackExactlyAcrossSmallReads) {
    test::TempDir temp;
    std::vector<float> left(1000), right(1000);
    for (int i = 0; i < 1000; ++i) {
        left[i] = static_cast<float>(i) / 1000.0f;
        right[i] = -0.25f;
    }
    test::writeAudioFixture(temp / "stereo.wav", {left, right}, 8000);

    AudioFileReader reader(temp / "stereo.wav");
    EXPECT_EQ(reader.sampleRate(), 8000);
    EXPECT_EQ(reader.channelCount(), 2);
    EXPECT_EQ(reader.lengthFrames(), 1000);
    EXPECT_DOUBLE_EQ(reader.durationSeconds(), 0.125);

    std::vector<std::vector<float>> block;
    std::vector<float> gotLeft, gotRight;
    for (std::size_t n; (n = reader.read(block, 300)) > 0;) {
        EXPECT_LE(n, 300u);
        gotLeft.insert(gotLeft.end(), block[0].begin(), block[0].end());
        gotRight.insert(gotRight.end(), block[1].begin(), block[1].end());
    }
    EXPECT_EQ(gotLeft, left);
    EXPECT_EQ(gotRight, right);

    // Seeking lands on the exact frame; rewinding starts over.
    reader.seek(500.0 / 8000);
    ASSERT_EQ(reader.read(block, 2), 2u);
    EXPECT_FLOAT_EQ(block[0][0], 0.5f);
    reader.rewind();
    ASSERT_EQ(reader.read(block, 1), 1u);
    EXPECT_FLOAT_EQ(block[0][0], 0.0f);
}

TEST(AudioFileReaderTest, AacFileDecodesToItsDeclaredLength) {
    test::TempDir temp;
    test::writeMonoFixture(temp / "audio.m4a", test::sineTone(1.5, 440, 44100), 44100);

    AudioFileReader reader(temp / "audio.m4a");
    EXPECT_EQ(reader.sampleRate(), 44100);
    EXPECT_EQ(reader.channelCount(), 1);
    EXPECT_NEAR(reader.durationSeconds(), 1.5, 0.03);

    std::vector<std::vector<float>> block;
    std::int64_t decoded = 0;
    std::vector<float> all;
    for (std::size_t n; (n = reader.read(block, 44100 * 30)) > 0;) {
        decoded += static_cast<std::int64_t>(n);
        all.insert(all.end(), block[0].begin(), block[0].end());
    }
    EXPECT_NEAR(static_cast<double>(decoded), static_cast<double>(reader.lengthFrames()), 1024);
    // The tone's level survives the lossy round trip (RMS of a 0.5 sine is 0.354).
    double energy = 0;
    for (std::size_t i = 22050; i < 44100; ++i) energy += static_cast<double>(all[i]) * all[i];
    EXPECT_NEAR(std::sqrt(energy / 22050), 0.354, 0.03);
}

TEST(AudioFileReaderTest, MissingAndNonAudioFilesAreErrors) {
    test::TempDir temp;
    test::writeFile(temp / "notes.m4a", "this is not audio at all");
    EXPECT_THROW(AudioFileReader(temp / "missing.m4a"), AudioFileError);
    EXPECT_THROW(AudioFileReader(temp / "notes.m4a"), AudioFileError);
}

// Rewinding reads the file exactly as its first read did, also where a seek to
// the start would not (an Ogg stream trims its start only when read from it).
TEST(AudioFileReaderTest, RewindReadsTheSameSamplesAsTheFirstRead) {
    test::TempDir temp;
    for (const char* name : {"tone.ogg", "tone.aac", "tone.m4a"}) {
        SCOPED_TRACE(name);
        test::writeChangingAudio(temp / name, {{1, 44100, 0.3, 440}});
        AudioFileReader reader(temp / name);
        std::vector<std::vector<float>> block;
        auto readAll = [&] {
            std::vector<float> samples;
            while (reader.read(block, 1000) > 0) samples.insert(samples.end(), block[0].begin(), block[0].end());
            return samples;
        };
        const std::vector<float> first = readAll();
        reader.rewind();
        const std::vector<float> second = readAll();
        EXPECT_TRUE(first == second) << first.size() << " frames first, " << second.size() << " after rewinding";
        EXPECT_NEAR(static_cast<double>(first.size()) / 44100, 0.3, 0.05);
    }
}

// A stream that changes its channel count or rate part-way is read in the format
// it was opened with, each part at its own time with its own tone, by the reader
// and by the player built on it; no part reads planes the frame does not have.
TEST(AudioFileReaderTest, StreamsThatChangeChannelsOrRatePartWayKeepTheOpeningFormat) {
    test::TempDir temp;
    for (const auto& c : test::changingAudioCases()) {
        SCOPED_TRACE(c.file);
        const auto file = temp / c.file;
        test::writeChangingAudio(file, c.parts);

        AudioFileReader reader(file);
        const int channels = c.parts[0].channels;
        const int rate = c.parts[0].sampleRate;
        ASSERT_EQ(reader.channelCount(), channels);
        ASSERT_EQ(reader.sampleRate(), rate);
        std::vector<std::vector<float>> block;
        // Reads to the end; answers the mean of the channels.
        auto readMix = [&] {
            std::vector<float> mix;
            for (std::size_t n; (n = reader.read(block, 4096)) > 0;) {
                EXPECT_EQ(block.size(), static_cast<std::size_t>(channels));
                for (const auto& plane : block) EXPECT_EQ(plane.size(), n);
                if (block.size() != static_cast<std::size_t>(channels)) break;
                for (std::size_t i = 0; i < n && i < block.back().size(); ++i) {
                    float sum = 0;
                    for (const auto& plane : block) sum += plane[i];
                    mix.push_back(sum / static_cast<float>(channels));
                }
            }
            return mix;
        };
        const std::vector<float> mix = readMix();
        // Each part keeps its length at the opening rate; AAC adds up to two frames of
        // its part's rate (priming, the last frame's padding).
        double slack = 0.01;
        for (const auto& part : c.parts) slack += 2048.0 / part.sampleRate;
        const double seconds = static_cast<double>(mix.size()) / rate;
        EXPECT_GE(seconds, test::partsSeconds(c.parts) - 0.01);
        EXPECT_LE(seconds, test::partsSeconds(c.parts) + slack);
        double start = 0;
        for (std::size_t k = 0; k < c.parts.size(); ++k) {
            SCOPED_TRACE(k);
            const auto& part = c.parts[k];
            const double other = c.parts[(k + 1) % c.parts.size()].frequency;
            const auto first = static_cast<std::size_t>((start + part.seconds / 2 - 0.05) * rate);
            const auto length = static_cast<std::size_t>(0.1 * rate);
            const double own = test::amplitudeAt(mix, first, length, part.frequency, rate);
            // Mono mixed into 5.1 sits in the centre: a sixth of the mean of six channels.
            EXPECT_GT(own, 0.03);
            EXPECT_GT(own, 4 * test::amplitudeAt(mix, first, length, other, rate));
            start += part.seconds;
        }
        // A jump into the last part reads there in the same format. (A chained Ogg
        // file declares the length of its last link only: a jump past that is past
        // the end and reads nothing.)
        const double lastMiddle = test::partsSeconds(c.parts) - c.parts.back().seconds / 2;
        reader.seek(lastMiddle);
        const std::size_t n = reader.read(block, 1024);
        if (reader.durationSeconds() > lastMiddle) {
            EXPECT_EQ(n, 1024u);
        }
        ASSERT_EQ(block.size(), static_cast<std::size_t>(channels));
        for (const auto& plane : block) EXPECT_EQ(plane.size(), n);
        // Back at the start the file reads as it did the first time: a decoder
        // that followed the stream into a later part must not misread the first.
        reader.rewind();
        const std::vector<float> again = readMix();
        EXPECT_TRUE(again == mix) << again.size() << " frames the second time, " << mix.size() << " the first";

        // The player plays it through to the end, the last part audible.
        auto output = std::make_unique<NullAudioOutput>();
        NullAudioOutput* out = output.get();
        std::string error;
        auto player = AudioPlayer::open(file, std::move(output), &error);
        ASSERT_NE(player, nullptr) << error;
        ASSERT_TRUE(player->play());
        std::vector<float> played;  // interleaved, one or two channels
        for (int guard = 0; out->isRunning() && guard < 10000; ++guard) out->pull(512, &played);
        EXPECT_FALSE(player->isPlaying());
        // Played again from the start, it plays the same.
        ASSERT_TRUE(player->play());
        std::vector<float> replayed;
        for (int guard = 0; out->isRunning() && guard < 10000; ++guard) out->pull(512, &replayed);
        EXPECT_EQ(replayed.size(), played.size());
        const auto outChannels = static_cast<std::size_t>(out->channels());
        std::vector<float> left;
        for (std::size_t i = 0; i < played.size(); i += outChannels) left.push_back(played[i]);
        EXPECT_NEAR(static_cast<double>(left.size()) / rate, static_cast<double>(mix.size()) / rate, 0.05);
        EXPECT_GT(test::amplitudeAt(left, static_cast<std::size_t>((lastMiddle - 0.05) * rate),
                                    static_cast<std::size_t>(0.1 * rate), c.parts.back().frequency, rate),
                  0.03);
    }
}

}  // namespace
}  // namespace tandro
