#include "platform/audio_playback/kept_open_sound.h"

#include "platform/audio_playback/null_audio_output.h"
#include "tests/platform/audio_playback/audio_fixture_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tandro {
namespace {

// Every play goes through the one output opened by the first: between plays it renders silence
// and stays open, and each play starts the sound from its beginning.
TEST(KeptOpenSoundTest, PlaysAgainThroughTheOutputItKeptOpen) {
    test::TempDir dir;
    const std::vector<float> tone = test::sineTone(0.05, 880.0, 48000);
    test::writeMonoFixture(dir / "tink.wav", tone, 48000);
    auto owned = std::make_unique<NullAudioOutput>();
    NullAudioOutput* output = owned.get();
    auto sound = KeptOpenSound::open(dir / "tink.wav", std::move(owned));
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(output->isRunning());

    ASSERT_TRUE(sound->play());
    EXPECT_TRUE(output->isRunning());
    EXPECT_EQ(output->sampleRate(), 48000);
    std::vector<float> heard;
    EXPECT_EQ(output->pull(tone.size() + 4800, &heard), tone.size() + 4800);  // the sound, then silence
    EXPECT_TRUE(output->isRunning());
    float loudest = 0.0f;
    for (std::size_t i = 0; i < tone.size(); ++i) loudest = std::max(loudest, std::abs(heard[i]));
    EXPECT_GT(loudest, 0.4f);
    for (std::size_t i = tone.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;

    // Again, halfway through a play: from the beginning, on the same running output.
    ASSERT_TRUE(sound->play());
    output->pull(100);
    ASSERT_TRUE(sound->play());
    std::vector<float> again;
    output->pull(tone.size(), &again);
    EXPECT_EQ(std::vector<float>(again.begin(), again.begin() + 200), std::vector<float>(heard.begin(), heard.begin() + 200));

    sound->close();
    EXPECT_FALSE(output->isRunning());
    EXPECT_EQ(KeptOpenSound::open(dir / "missing.wav"), nullptr);
}

}  // namespace
}  // namespace tandro
