#include "platform/audio_playback/audio_file_reader.h"

#include "tests/platform/audio_playback/audio_fixture_writer.h"
#include "tests/support/temp_dir.h"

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

}  // namespace
}  // namespace tandro
