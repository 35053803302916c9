/*
 * Drives an AudioPlayer from a file on disk through a NullAudioOutput, with no sound device and no
 * waiting: device time passes only when a test pulls frames. The fixture encodes one M4A per test,
 * a second of silence and then a second of tone, so the content heard shows which part of the file
 * is playing. A test opens a player, starts it, pulls a known number of frames, and compares the
 * reported position, the frames counted and the samples with what the speed or seek should give.
 */
#include "platform/audio_playback/audio_player.h"

#include "platform/audio_playback/null_audio_output.h"
#include "tests/platform/audio_playback/audio_fixture_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tandro {
namespace {

// Rate of the encoded file and also the divisor that turns pulled frames into device seconds:
// kRate / 2 frames are half a second.
constexpr int kRate = 44100;
constexpr double kSeconds = 2.0;

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Silence for the first second, a 440 Hz tone for the second.
        std::vector<float> samples = test::sineTone(kSeconds, 440, kRate);
        std::fill(samples.begin(), samples.begin() + kRate, 0.0f);
        test::writeMonoFixture(file(), samples, kRate);
    }

    std::filesystem::path file() const { return temp / "audio.m4a"; }

    std::unique_ptr<AudioPlayer> openPlayer() {
        auto output = std::make_unique<NullAudioOutput>();
        // Taken before the move, which leaves `output` empty. The tests pull through this pointer
        // but don't own what it points to.
        out = output.get();
        std::string error;
        auto player = AudioPlayer::open(file(), std::move(output), &error);
        EXPECT_NE(player, nullptr) << error;
        return player;
    }

    // Pulls device blocks until the output stops; answers the frames that came.
    std::size_t pullToEnd(std::vector<float>* samples = nullptr) {
        std::size_t total = 0;
        // The guard ends the loop if the output never stops: 100000 blocks of 512 frames are about
        // 19 minutes at 44100 Hz, far more than the file holds at any speed tested.
        for (int guard = 0; out->isRunning() && guard < 100000; ++guard) total += out->pull(512, samples);
        return total;
    }

    test::TempDir temp;
    // Null until openPlayer() runs, then the output of the player opened last.
    NullAudioOutput* out = nullptr;
};

// Upward zero crossings per second of `samples` between `from` and `to`.
double frequencyOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        // Needs a negative sample before a non-negative one, so a cycle counts once and pure
        // silence counts nothing.
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    }
    return crossings * static_cast<double>(kRate) / static_cast<double>(to - from);
}

TEST_F(AudioPlayerTest, OpensWithDurationAndRefusesFilesItCannotPlay) {
    auto player = openPlayer();
    ASSERT_NE(player, nullptr);
    // 0.03 s is 1323 frames, a little more than one AAC frame of 1024.
    EXPECT_NEAR(player->duration(), kSeconds, 0.03);
    EXPECT_EQ(player->currentTime(), 0.0);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->enableRate());

    test::writeFile(temp / "broken.m4a", std::string(4096, 'x'));
    std::string error;
    EXPECT_EQ(AudioPlayer::open(temp / "broken.m4a", std::make_unique<NullAudioOutput>(), &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(AudioPlayer::open(temp / "missing.m4a", std::make_unique<NullAudioOutput>()), nullptr);
    // A declared rate far above any device's is refused at once, not given a
    // time-stretch window of gigabytes.
    test::writeMonoFixture(temp / "fast.wav", std::vector<float>(100, 0.25f), 2'000'000'000);
    // Emptied so that the text compared below can only come from this open.
    error.clear();
    EXPECT_EQ(AudioPlayer::open(temp / "fast.wav", std::make_unique<NullAudioOutput>(), &error), nullptr);
    EXPECT_EQ(error, "its sample rate of 2000000000 Hz is outside the 1000 to 768000 Hz that can be played and converted");
}

TEST_F(AudioPlayerTest, EachSpeedPlaysFasterOrSlowerAtTheSamePitch) {
    const struct {
        float rate;
    } cases[] = {{0.75f}, {1.0f}, {1.25f}, {1.5f}, {2.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto player = openPlayer();
        ASSERT_NE(player, nullptr);
        player->setEnableRate(true);
        player->setRate(c.rate);
        ASSERT_TRUE(player->play());
        EXPECT_TRUE(player->isPlaying());

        // Half a second of device time moves the file position by rate × 0.5 s.
        std::vector<float> samples;
        out->pull(kRate / 2, &samples);
        EXPECT_NEAR(player->currentTime(), 0.5 * c.rate, 0.01);

        // The first pull counts as a full half second because even at 2× the file lasts about one
        // second of device time.
        const std::size_t total = kRate / 2 + pullToEnd(&samples);
        // The whole file takes duration / rate of device time.
        EXPECT_NEAR(static_cast<double>(total) / kRate, player->duration() / c.rate, 0.04 / c.rate + 0.03);
        // The tone half keeps its 440 Hz.
        const auto toneStart = static_cast<std::size_t>((1.0 / c.rate + 0.1) * kRate);
        // frequencyOf() indexes without a bounds check, so the window must fit. At 2× the tone
        // begins at 0.5 s; 0.1 s later is frame 26460, and the window ends at 37485 of roughly
        // 44100.
        ASSERT_LT(toneStart + kRate / 4, samples.size());
        // Over a quarter second one crossing more or less shifts the result by 4 Hz, so 12 allows
        // about three.
        EXPECT_NEAR(frequencyOf(samples, toneStart, toneStart + kRate / 4), 440, 12);

        // At the end the player stops by itself and reports the end.
        EXPECT_FALSE(player->isPlaying());
        EXPECT_FALSE(out->isRunning());
        EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
    }
}

TEST_F(AudioPlayerTest, RateIsIgnoredUntilTheControlIsOnAndChangesAtOnceWhilePlaying) {
    auto player = openPlayer();
    ASSERT_NE(player, nullptr);
    player->setRate(2.0f);
    ASSERT_TRUE(player->play());
    out->pull(kRate / 2);
    EXPECT_NEAR(player->currentTime(), 0.5, 0.01);  // still 1×

    player->setEnableRate(true);  // now the 2× asked for earlier applies
    out->pull(kRate / 4);
    // 0.5 s played at 1× plus 0.25 s of device time at 2× makes 1.0.
    EXPECT_NEAR(player->currentTime(), 1.0, 0.02);
    const std::size_t rest = pullToEnd();
    EXPECT_NEAR(static_cast<double>(rest) / kRate, (player->duration() - 1.0) / 2, 0.04);
}

TEST_F(AudioPlayerTest, SeekMovesThePositionAndTheAudioAndIsClamped) {
    auto player = openPlayer();
    ASSERT_NE(player, nullptr);

    const struct {
        double to;
        double expected;
        bool tone;
    } cases[] = {{1.5, 1.5, true}, {0.25, 0.25, false}, {-4, 0, false}};
    // One player serves all the cases in turn, so the seeks go forward, back, and then below zero,
    // where the position is held at 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        player->setCurrentTime(c.to);
        EXPECT_DOUBLE_EQ(player->currentTime(), c.expected);
        ASSERT_TRUE(player->play());
        std::vector<float> samples;
        // A tenth of a second stays within one half of the file: 1.5 to 1.6 s is tone, 0.25 to
        // 0.35 s is silence.
        out->pull(kRate / 10, &samples);
        float peak = 0;
        for (float v : samples) peak = std::max(peak, std::abs(v));
        if (c.tone) {
            EXPECT_GT(peak, 0.3f);
        } else {
            EXPECT_LT(peak, 0.05f);
        }
        player->pause();
    }
    player->setCurrentTime(99);
    EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());

    // From 1.5 s, what is left plays in 0.5 s.
    player->setCurrentTime(1.5);
    ASSERT_TRUE(player->play());
    EXPECT_NEAR(static_cast<double>(pullToEnd()) / kRate, player->duration() - 1.5, 0.04);
}

TEST_F(AudioPlayerTest, PauseKeepsThePositionAndPlayAfterTheEndStartsOver) {
    auto player = openPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->play());
    out->pull(kRate / 2);
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(out->isRunning());
    EXPECT_EQ(out->pull(512), 0u);  // nothing moves while paused
    EXPECT_NEAR(player->currentTime(), 0.5, 0.01);

    ASSERT_TRUE(player->play());
    out->pull(kRate / 4);
    EXPECT_NEAR(player->currentTime(), 0.75, 0.01);
    player->stop();
    // stop() leaves the position where it was instead of rewinding, so the next play() continues
    // from 0.75 s.
    EXPECT_NEAR(player->currentTime(), 0.75, 0.01);

    ASSERT_TRUE(player->play());
    pullToEnd();
    EXPECT_FALSE(player->isPlaying());
    ASSERT_TRUE(player->play());
    // Exact, since no frame has been pulled since the restart.
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);
    EXPECT_TRUE(player->isPlaying());
}

}  // namespace
}  // namespace tandro
