/*
 * Checks AudioProcessor's loading, mono mixing, rate conversion, padding, energy and pixel
 * helpers, together with AudioBuffer and the JSON form of ChannelMode. The loading tests write a
 * synthetic signal to a temporary file, load it as 16 kHz mono and compare the result with the
 * expected one by size, zero-crossing frequency or largest sample difference. The other tests call
 * the functions on small hand-made inputs whose results can be worked out on paper. Tests share no
 * files or buffers; what they have in common is the process-wide logger, which LogCapture switches
 * on and off again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <numbers>

#include <nlohmann/json.hpp>

#include "engine/audio/audio_input_config.h"
#include "engine/audio/audio_processor.h"
#include "engine/support/logging.h"
#include "engine/whisper_error.h"
#include "tests/engine/audio_fixtures.h"
#include "tests/support/changing_audio_fixture.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

using test::Planes;

// Largest difference between the loaded samples and the expected ones over [from, to).
float maxDifference(const std::vector<float>& actual, const std::vector<float>& expected, std::size_t from, std::size_t to) {
    // Both vectors are indexed without a bounds check, so callers assert the loaded size before
    // they come here. An empty range gives 0.
    float worst = 0.0f;
    for (std::size_t i = from; i < to; ++i) worst = std::max(worst, std::fabs(actual[i] - expected[i]));
    return worst;
}

// Captures the engine log at debug level for one test.
class LogCapture {
public:
    // The callback keeps a pointer to this object, so a capture has to stay where it was built.
    // The logger is shared by the whole process, which is why two captures must not overlap: the
    // end of one would silence the other.
    LogCapture() {
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            // Held while a line is stored, so that contains() can search safely if another thread
            // is logging.
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    // The callback goes first, because it points at members that are about to be destroyed. The
    // level is set to none, not to whatever it was before the capture.
    ~LogCapture() {
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    // Matches part of a line, so a prefix the logger may put before the message does no harm.
    bool contains(const std::string& text) {
        std::lock_guard guard(mutex_);
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(AudioLoadingTest, StereoAt44kHzForTenSecondsGives160000Samples) {
    tandro::test::TempDir dir;
    const auto path = dir / "stereo.wav";
    // 441000 frames at 44100 Hz are 10 s, which makes 10 * 16000 = 160000 samples after
    // conversion. The two channels carry the same tone at different levels, so mixing changes the
    // level but not the frequency.
    test::writeWavFloat(path, 44100, {test::sine(440, 44100, 441000), test::sine(440, 44100, 441000, 0.25f)});
    const auto samples = AudioProcessor::loadAudio(path.string());
    EXPECT_EQ(samples.size(), 160000u);
    // The first and last 1000 samples are left out, since the resampling filter has no full set of
    // neighbours at the ends of the file.
    EXPECT_NEAR(test::zeroCrossingFrequency(samples, 16000, 1000, 159000), 440.0, 0.5);
    // The mix is rescaled to the loudest channel's peak.
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST(AudioLoadingTest, SixteenKilohertzMonoIsReadBitIdentical) {
    tandro::test::TempDir dir;
    std::vector<float> original = test::chirp(50, 7000, 3.0, 16000, 0.9f);
    // Two values that a detour would damage: full scale on the negative side, and one far below
    // the 16-bit step of 1/32768 (about 3e-5), which a pass through 16-bit integers would turn
    // into 0.
    original[17] = -1.0f;
    original[18] = 1.0e-7f;
    test::writeWavFloat(dir / "float.wav", 16000, {original});
    EXPECT_EQ(AudioProcessor::loadAudio((dir / "float.wav").string()), original);

    std::vector<float> quantised(original.size());
    // Puts each sample on a whole multiple of 1/32768, which 16-bit storage and a float both hold
    // exactly, so the comparison can ask for equality. For example -1.0 becomes -32767/32768 and
    // the 1e-7 sample becomes 0.
    for (std::size_t i = 0; i < original.size(); ++i) quantised[i] = std::round(original[i] * 32767.0f) / 32768.0f;
    test::writeWavInt16(dir / "int16.wav", 16000, {quantised});
    EXPECT_EQ(AudioProcessor::loadAudio((dir / "int16.wav").string()), quantised);
}

// A chirp never repeats itself: a converter that hands the same input over twice, or that
// restarts its filter at every read, shows up as a large difference somewhere.
TEST(AudioLoadingTest, ResampledAudioFollowsTheSourceWithoutRepeatsOrSeams) {
    tandro::test::TempDir dir;
    const auto path = dir / "chirp.wav";
    test::writeWavFloat(path, 44100, {test::chirp(100, 5000, 8.0, 44100)});
    // The same sweep generated directly at 16 kHz is the reference. It ends at 5000 Hz, below the
    // 8000 Hz limit of the target rate, so the conversion has nothing to filter away and the two
    // can be compared sample by sample.
    const auto expected = test::chirp(100, 5000, 8.0, 16000);

    const auto whole = AudioProcessor::loadAudio(path.string());
    ASSERT_EQ(whole.size(), expected.size());
    EXPECT_LT(maxDifference(whole, expected, 200, expected.size() - 200), 0.02f);

    // Small reads put many read boundaries inside the file; the output must not change.
    const AudioBuffer chunked =
        AudioProcessor::loadAudioBuffer(path.string(), ChannelMode::sumChannels(), std::nullopt, std::nullopt, 4410);
    // The reads of 4410 frames are 0.1 s each, so the 8 s file of 352800 frames is taken in 80
    // reads.
    const auto chunkedSamples = AudioProcessor::convertBufferToArray(chunked);
    ASSERT_EQ(chunkedSamples.size(), expected.size());
    EXPECT_LT(maxDifference(chunkedSamples, expected, 200, expected.size() - 200), 0.02f);
    // Compared over the full length, ends included, and far more tightly than against the
    // reference: both results come from the same conversion and treat the ends alike, so only the
    // read size could set them apart.
    EXPECT_LT(maxDifference(chunkedSamples, whole, 0, whole.size()), 1e-5f);
}

TEST(AudioLoadingTest, ResampledSineKeepsItsFrequency) {
    tandro::test::TempDir dir;
    struct Case { int rate; double frequency; };
    // Two rates above 16 kHz and two below, so both directions of conversion are covered. Each
    // tone lies well under half of both its own rate and the target rate.
    for (const auto& c : std::vector<Case>{{44100, 1000.0}, {48000, 3000.0}, {8000, 300.0}, {22050, 2500.0}}) {
        const auto path = dir / ("sine" + std::to_string(c.rate) + ".wav");
        // Twice the rate is 2 s of audio, hence the 32000 samples expected at 16 kHz whatever the
        // source rate.
        test::writeWavFloat(path, c.rate, {test::sine(c.frequency, c.rate, static_cast<std::size_t>(c.rate) * 2)});
        const auto samples = AudioProcessor::loadAudio(path.string());
        ASSERT_EQ(samples.size(), 32000u) << c.rate;
        EXPECT_NEAR(test::zeroCrossingFrequency(samples, 16000, 500, 31500), c.frequency, c.frequency * 0.002) << c.rate;
        const auto expected = test::sine(c.frequency, 16000, 32000);
        // Matching frequency alone would let a delay through. Comparing samples also pins the
        // phase, so the filter's latency has to be compensated.
        EXPECT_LT(maxDifference(samples, expected, 200, 31800), 0.02f) << c.rate;
    }
}

TEST(AudioLoadingTest, FileLongerThanTheLoadWindowLoadsWhole) {
    tandro::test::TempDir dir;
    const auto path = dir / "long.wav";
    const double seconds = 601.5;
    // 601.5 has an exact binary form, so the casts lose nothing: 4812000 frames at 8 kHz must come
    // back as 9624000 samples at 16 kHz.
    test::writeWavInt16(path, 8000, {test::sine(200, 8000, static_cast<std::size_t>(seconds * 8000))});
    const auto samples = AudioProcessor::loadAudio(path.string());
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(seconds * 16000));
    // Around the 600 s window boundary the signal continues without a seam.
    const auto expected = test::sine(200, 16000, samples.size());
    // Sample 9600000. The check below spans 4000 samples, or 0.25 s, on each side of it, so a
    // dropped, doubled or restarted stretch at the boundary breaks the match.
    const std::size_t boundary = 600 * 16000;
    EXPECT_LT(maxDifference(samples, expected, boundary - 4000, boundary + 4000), 0.02f);
    // The last half second comes from the short second window of 1.5 s; this shows that it was
    // loaded at its right place and not just counted in the size.
    EXPECT_LT(maxDifference(samples, expected, samples.size() - 8000, samples.size() - 200), 0.02f);
}

TEST(AudioLoadingTest, TimeRangesAreClampedAndEmptyWhenInverted) {
    tandro::test::TempDir dir;
    const auto path = dir / "ramp.wav";
    std::vector<float> ramp(16000 * 4);
    // Each sample is its index divided by 64000, so a value tells which position in the file it
    // was read from.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / static_cast<float>(ramp.size());
    test::writeWavFloat(path, 16000, {ramp});
    EXPECT_TRUE(AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), 5.0, 2.0).empty());
    // The end is cut to the file's 4 s, which leaves 3.0 to 4.0 s: 16000 samples starting at index
    // 3 * 16000 = 48000.
    const auto tail = AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), 3.0, 100.0);
    ASSERT_EQ(tail.size(), 16000u);
    EXPECT_EQ(tail.front(), ramp[48000]);
    // The end is exclusive: 1.0 to 2.5 s covers indexes 16000 to 39999, which is 24000 samples.
    const auto middle = AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), 1.0, 2.5);
    ASSERT_EQ(middle.size(), 24000u);
    EXPECT_EQ(middle.back(), ramp[39999]);
}

// Times that are not numbers, infinite or far beyond any file: the range is taken within the file
// (one that is not a number as 0), at once, without a runaway reservation or an endless window loop.
TEST(AudioLoadingTest, HostileTimesAreTakenWithinTheFile) {
    tandro::test::TempDir dir;
    const auto path = dir / "ramp.wav";
    std::vector<float> ramp(16000 * 4);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / static_cast<float>(ramp.size());
    test::writeWavFloat(path, 16000, {ramp});
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double start;
        std::optional<double> end;
        std::size_t first;  // the first sample's index in the file
        std::size_t count;
    };
    // Start and end are each brought into 0 to 4 s before the length is taken. So {1.0, inf}
    // becomes 1 to 4 s, 48000 samples from index 16000, while {inf, none} becomes 4 to 4 s and is
    // empty. An end that is not a number counts as 0, unlike a missing end, which means the end of
    // the file.
    const Case cases[] = {
        {nan, std::nullopt, 0, 64000},   {-inf, std::nullopt, 0, 64000}, {-1e300, std::nullopt, 0, 64000},
        {-1e9, std::nullopt, 0, 64000},  {inf, std::nullopt, 0, 0},      {1e300, std::nullopt, 0, 0},
        {0.0, nan, 0, 0},                {0.0, inf, 0, 64000},           {0.0, 1e300, 0, 64000},
        {0.0, -inf, 0, 0},               {0.0, -1e300, 0, 0},            {nan, nan, 0, 0},
        {-inf, inf, 0, 64000},           {1.0, inf, 16000, 48000},       {-1e300, 2.0, 0, 32000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", end " + (c.end ? std::to_string(*c.end) : "none"));
        std::vector<float> samples;
        // The assignment sits inside the macro so that the result outlives it and can be checked
        // below.
        ASSERT_NO_THROW(samples = AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), c.start, c.end));
        ASSERT_EQ(samples.size(), c.count);
        // An empty result has no front() to read.
        if (c.count > 0) {
            EXPECT_EQ(samples.front(), ramp[c.first]);
        }
    }
}

TEST(AudioLoadingTest, MissingAndInvalidFilesFail) {
    tandro::test::TempDir dir;
    const std::string missing = (dir / "nothing.wav").string();
    // Caught by hand because the whole error is compared, message and path included, which
    // EXPECT_THROW cannot do.
    try {
        AudioProcessor::loadAudio(missing);
        FAIL() << "expected an error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::loadAudioFailed("Resource path does not exist " + missing));
    }
    // This file exists, so the path check passes and the failure comes from reading its content,
    // with a different error type.
    tandro::test::writeFile(dir / "text.wav", "this is not audio at all");
    EXPECT_THROW(AudioProcessor::loadAudio((dir / "text.wav").string()), AudioFileError);
    EXPECT_THROW(AudioProcessor::loadAudioBuffer(missing), WhisperError);
    // The asynchronous form reports its failure through the future, so the error appears at get().
    EXPECT_THROW(AudioProcessor::loadAudioBufferAsync(missing).get(), WhisperError);
}

TEST(AudioLoadingTest, LoadsFilesConcurrentlyInPathOrder) {
    tandro::test::TempDir dir;
    test::writeWavFloat(dir / "a.wav", 16000, {std::vector<float>(16000, 0.1f)});
    test::writeWavFloat(dir / "c.wav", 16000, {std::vector<float>(8000, 0.3f)});
    // b.wav is never written. Its failure must stay in its own result and leave its neighbours
    // loaded, and the results must line up with the requested paths whichever load finishes first.
    const auto results = AudioProcessor::loadAudioFiles({(dir / "a.wav").string(), (dir / "b.wav").string(),
                                                         (dir / "c.wav").string()});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].ok());
    EXPECT_EQ(results[0].samples.size(), 16000u);
    EXPECT_FALSE(results[1].ok());
    EXPECT_EQ(results[1].errorMessage(), "Resource path does not exist " + (dir / "b.wav").string());
    EXPECT_TRUE(results[2].ok());
    EXPECT_EQ(results[2].samples.size(), 8000u);
}

TEST(AudioLoadingTest, ChannelModesPickOrMixChannels) {
    tandro::test::TempDir dir;
    const auto path = dir / "two.wav";
    const auto left = test::sine(300, 16000, 16000, 0.5f);
    const auto right = test::sine(1200, 16000, 16000, 0.25f);
    test::writeWavFloat(path, 16000, {left, right});
    struct Case { ChannelMode mode; double frequency; };
    // The tone found tells which channel was used. An index outside the file, 5 or -1, falls back
    // to channel 0, and so does a list in which no index exists, such as {7, 9}.
    for (const auto& c : std::vector<Case>{{ChannelMode::specificChannel(1), 1200.0},
                                           {ChannelMode::specificChannel(0), 300.0},
                                           {ChannelMode::specificChannel(5), 300.0},
                                           {ChannelMode::specificChannel(-1), 300.0},
                                           {ChannelMode::sumChannels(std::vector<int>{1}), 1200.0},
                                           {ChannelMode::sumChannels(std::vector<int>{7, 9}), 300.0}}) {
        const auto samples = AudioProcessor::loadAudio(path.string(), c.mode);
        ASSERT_EQ(samples.size(), 16000u);
        EXPECT_NEAR(test::zeroCrossingFrequency(samples, 16000, 100, 15900), c.frequency, 2.0);
    }
}

TEST(AudioLoadingTest, EncodedFlacAndAacLoad) {
    tandro::test::TempDir dir;
    const Planes stereo{test::sine(1000, 44100, 441000, 0.5f), test::sine(1000, 44100, 441000, 0.5f)};
    ASSERT_TRUE(test::encodeAudio(dir / "tone.flac", "flac", "flac", 44100, stereo));
    const auto flac = AudioProcessor::loadAudio((dir / "tone.flac").string());
    // FLAC is lossless and keeps the exact frame count, so the size is checked exactly.
    EXPECT_EQ(flac.size(), 160000u);
    EXPECT_NEAR(test::zeroCrossingFrequency(flac, 16000, 1000, 159000), 1000.0, 1.0);

    ASSERT_TRUE(test::encodeAudio(dir / "tone.m4a", "aac", "ipod", 44100, stereo));
    const auto aac = AudioProcessor::loadAudio((dir / "tone.m4a").string());
    // AAC works in whole frames and may lengthen the audio, so 1200 samples, or 75 ms, are allowed
    // either way.
    EXPECT_NEAR(static_cast<double>(aac.size()), 160000.0, 1200.0);
    EXPECT_NEAR(test::zeroCrossingFrequency(aac, 16000, 4000, 150000), 1000.0, 1.0);
}

// A file that changes its channel count or sample rate part-way loads whole, every
// part at its time and its pitch: a part at another rate is converted from that rate.
TEST(AudioLoadingTest, FilesThatChangeChannelsOrRatePartWayLoadEveryPartInTime) {
    tandro::test::TempDir dir;
    for (const auto& c : tandro::test::changingAudioCases()) {
        SCOPED_TRACE(c.file);
        const auto path = dir / c.file;
        tandro::test::writeChangingAudio(path, c.parts);
        const auto samples = AudioProcessor::loadAudio(path.string());
        // AAC adds up to two frames of each part's rate (priming, padding).
        double slack = 0.01;
        // For instance a part at 16000 Hz would allow 2048 / 16000 = 0.128 s more. The allowance
        // is only added to the upper limit, because no part may come out shorter.
        for (const auto& part : c.parts) slack += 2048.0 / part.sampleRate;
        const double seconds = static_cast<double>(samples.size()) / 16000;
        EXPECT_GE(seconds, tandro::test::partsSeconds(c.parts) - 0.01);
        EXPECT_LE(seconds, tandro::test::partsSeconds(c.parts) + slack);
        double start = 0;
        for (const auto& part : c.parts) {
            // Takes 3200 samples, 0.2 s, around the middle of the part, away from the changes on
            // either side. For a 1 s part starting at 2 s that is (2 + 0.5 - 0.1) * 16000 = 38400
            // up to 41600. A part therefore has to last at least 0.2 s.
            const auto from = static_cast<std::size_t>((start + part.seconds / 2 - 0.1) * 16000);
            // The 3 % allows for a short measuring window, yet still catches a part converted from
            // its neighbour's rate: taking 48000 Hz for 44100 Hz would move the pitch by about 8
            // %.
            EXPECT_NEAR(test::zeroCrossingFrequency(samples, 16000, from, from + 3200), part.frequency,
                        part.frequency * 0.03);
            start += part.seconds;
        }
    }
}

TEST(ConvertToMonoTest, MixIsRescaledToTheLoudestSelectedChannel) {
    AudioBuffer stereo = AudioBuffer::fromPlanes({16000, 2}, {{0.5f, -0.25f, 0.1f}, {0.8f, 0.4f, -0.8f}});
    struct Case { ChannelMode mode; std::vector<float> expected; };
    // Naming channel 0 twice gives channel 0 back: even if added twice, its peak of 1.0 would be
    // scaled by 0.5 / 1.0 to the same values. For the full mix the scaled sum is about (0.8,
    // 0.092, -0.431).
    const std::vector<Case> cases{
        {ChannelMode::sumChannels(std::vector<int>{0, 0}), {0.5f, -0.25f, 0.1f}},
        {ChannelMode::sumChannels(std::vector<int>{1}), {0.8f, 0.4f, -0.8f}},
        {ChannelMode::sumChannels(std::vector<int>{7, 9}), {0.5f, -0.25f, 0.1f}},
        // Sum (1.3, 0.15, -0.7) scaled by 0.8 / 1.3.
        {ChannelMode::sumChannels(), {0.8f, 0.15f * 0.8f / 1.3f, -0.7f * 0.8f / 1.3f}},
        {ChannelMode::specificChannel(1), {0.8f, 0.4f, -0.8f}},
    };
    for (const auto& c : cases) {
        auto mono = AudioProcessor::convertToMono(stereo, c.mode);
        ASSERT_TRUE(mono);
        const auto samples = AudioProcessor::convertBufferToArray(*mono);
        ASSERT_EQ(samples.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(samples[i], c.expected[i], 1e-6f);
    }
    // Equal channels add up to (1.6, -0.4), and scaling by 0.8 / 1.6 brings back the original, so
    // mixing identical channels changes nothing.
    AudioBuffer same = AudioBuffer::fromPlanes({16000, 2}, {{0.8f, -0.2f}, {0.8f, -0.2f}});
    auto mixed = AudioProcessor::convertBufferToArray(*AudioProcessor::convertToMono(same, ChannelMode::sumChannels()));
    EXPECT_NEAR(mixed[0], 0.8f, 1e-6f);
    EXPECT_NEAR(mixed[1], -0.2f, 1e-6f);
    // With silent channels both peaks are 0, and a plain division would give 0 / 0. The result has
    // to be zeros, not NaN.
    AudioBuffer silent = AudioBuffer::fromPlanes({16000, 2}, {{0.0f, 0.0f}, {0.0f, 0.0f}});
    EXPECT_EQ(AudioProcessor::convertBufferToArray(*AudioProcessor::convertToMono(silent, ChannelMode::sumChannels())),
              (std::vector<float>{0.0f, 0.0f}));
}

TEST(ConvertBufferTest, RoundsCapacityAndConvertsEachFrameOnce) {
    // Must exist before the conversion, because the rounding message is logged while convertBuffer
    // runs.
    LogCapture log;
    auto converter = AudioConverter::create({48000, 1}, {16000, 1});
    ASSERT_TRUE(converter);
    // 1000 frames at 48 kHz are 333.33 frames at 16 kHz. The capacity is rounded to 333 and filled
    // completely, neither a frame short nor one over.
    AudioBuffer thousand = AudioBuffer::fromPlanes({48000, 1}, {test::sine(500, 48000, 1000)});
    const AudioBuffer out = AudioProcessor::convertBuffer(thousand, *converter);
    EXPECT_EQ(out.frameCapacity(), 333u);
    EXPECT_EQ(out.frameLength(), 333u);
    EXPECT_TRUE(log.contains("Rounding buffer frame capacity from 333.3333333333333 to 333.0 to better fit new sample rate"));

    // Each input gets a converter of its own, so nothing left from an earlier input can enter this
    // result. The 0.1 s of audio is 4800 frames, which divides evenly into 1600.
    auto second = AudioConverter::create({48000, 1}, {16000, 1});
    AudioBuffer exact = AudioBuffer::fromPlanes({48000, 1}, {test::chirp(100, 4000, 0.1, 48000)});
    const auto converted = AudioProcessor::convertBufferToArray(AudioProcessor::convertBuffer(exact, *second));
    ASSERT_EQ(converted.size(), 1600u);
    EXPECT_LT(maxDifference(converted, test::chirp(100, 4000, 0.1, 16000), 50, 1550), 0.02f);

    auto third = AudioConverter::create({48000, 1}, {16000, 1});
    // Capacity is 10 but no frame was ever filled in, so the length is 0 and there is nothing to
    // convert.
    AudioBuffer empty({48000, 1}, 10);
    EXPECT_EQ(AudioProcessor::convertBuffer(empty, *third).frameLength(), 0u);
}

TEST(AudioBufferTest, AppendReportsFramesThatDidNotFit) {
    AudioBuffer target({16000, 1}, 4);
    AudioBuffer source = AudioBuffer::fromPlanes({16000, 1}, {{1, 2, 3, 4, 5}});
    EXPECT_TRUE(target.appendContents(source, 0, 2));
    // The call returns false but still copies frames 3 and 4, so a caller that sees false cannot
    // assume the target is unchanged.
    EXPECT_FALSE(target.appendContents(source, 2, 3));  // only two of three fit
    EXPECT_EQ(target.frameLength(), 4u);
    EXPECT_EQ(AudioProcessor::convertBufferToArray(target), (std::vector<float>{1, 2, 3, 4}));
    AudioBuffer other = AudioBuffer::fromPlanes({8000, 1}, {{1}});
    AudioBuffer roomy({16000, 1}, 10);
    // Here the refusal is complete: frames at 8 kHz do not belong in a 16 kHz buffer, and a
    // request for frames 4 and 5 of a source with five frames runs past its end. Nothing is copied
    // in either case.
    EXPECT_FALSE(roomy.appendContents(other, 0, 1));
    EXPECT_FALSE(roomy.appendContents(source, 4, 2));
    EXPECT_EQ(roomy.frameLength(), 0u);
}

TEST(PadOrTrimTest, CutsAndZeroPadsWindows) {
    std::vector<float> samples(100000);
    // The pattern repeats only after 97 samples, so a window that starts a few samples off would
    // not match.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 97) / 97.0f;
    auto window = AudioProcessor().padOrTrim(samples, 0, 480000);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->shape(), std::vector<int>{480000});
    const float* data = window->data<float>();
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), data));
    EXPECT_TRUE(std::all_of(data + 100000, data + 480000, [](float v) { return v == 0.0f; }));

    // A window of 5 from 99990 covers indexes 99990 to 99994 and needs no padding.
    auto trimmed = AudioProcessor::padOrTrimArray(samples, 99990, 5);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->data<float>()[4], samples[99994]);

    LogCapture log;
    // A start equal to the size is already outside. It gives no result at all, not a window of
    // zeros; a negative start or length is refused too.
    EXPECT_FALSE(AudioProcessor::padOrTrimArray(samples, 100000, 10));
    EXPECT_TRUE(log.contains("startIndex is outside the buffer size"));
    EXPECT_FALSE(AudioProcessor::padOrTrimArray(samples, -1, 10));
    EXPECT_FALSE(AudioProcessor::padOrTrimArray(samples, 0, -5));
}

TEST(EnergyTest, MeasuresOfSampleArrays) {
    const auto [rms, largest, smallest] = AudioProcessor::calculateEnergy({0.5f, -0.5f, 0.5f, -0.1f});
    // The mean square is (3 * 0.25 + 0.01) / 4 = 0.19, so the result is about 0.436. Largest and
    // smallest are taken from absolute values, which is why -0.1 yields a smallest of 0.1.
    EXPECT_NEAR(rms, std::sqrt((0.25f * 3 + 0.01f) / 4), 1e-6f);
    EXPECT_FLOAT_EQ(largest, 0.5f);
    EXPECT_FLOAT_EQ(smallest, 0.1f);

    struct Case { float level; float expected; };
    // The expected values lie on a decibel scale from -60 to 0: level 0.1 is -20 dB, and (-20 +
    // 60) / 60 = 2/3. Complete silence would be minus infinity there and must come out as 0.
    for (const auto& c : std::vector<Case>{{0.001f, 0.0f}, {0.1f, 2.0f / 3.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}}) {
        EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(std::vector<float>(100, c.level)), c.expected, 1e-4f) << c.level;
    }
    EXPECT_EQ(AudioProcessor::calculateRelativeEnergy({0.5f}, std::numeric_limits<float>::infinity()), 0.0f);

    std::vector<float> samples(4000, 0.0f);
    // Only the last 800 samples are loud. Three chunks of 1600 put them in the third, which is
    // half a chunk long and is still judged.
    std::fill(samples.begin() + 3200, samples.end(), 0.5f);
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(samples, 3, 1600, 0, 0.1f), (std::vector<bool>{false, false, true}));
    // The second chunk, 1600 to 3200, is silent by itself. It counts as active because the overlap
    // of 1600 lets it reach the loud samples from 3200 on, while the first chunk's extension stops
    // before them.
    EXPECT_EQ(AudioProcessor::calculateVoiceActivityInChunks(samples, 2, 1600, 1600, 0.1f), (std::vector<bool>{false, true}));
    EXPECT_TRUE(AudioProcessor::calculateVoiceActivityInChunks(samples, 0, 1600, 0, 0.1f).empty());
}

TEST(EnergyTest, VoiceDetectionLooksAtTheRightEnergies) {
    std::vector<float> energies(30, 0.0f);
    energies[12] = 0.9f;  // inside the 10 values before the last 10 of the last 20
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(energies, 2.0f, 0.5f));
    energies[12] = 0.0f;
    energies[25] = 0.9f;  // among the most recent 10: not examined with 2 s
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energies, 2.0f, 0.5f));
    // Half a second stands for five values here, indexes 25 to 29. With so few, the most recent
    // ones are not left out, so the peak at 25 is found. Zero seconds leaves nothing to look at
    // and means no voice.
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(energies, 0.5f, 0.5f));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energies, 0.0f, 0.5f));
}

TEST(ImageFromPixelsTest, LaysWordsOutLittleEndian) {
    // The width 2.9 is cut to 2 whole pixels. At four bytes each, a row takes 8 bytes.
    auto image = AudioProcessor::imageFromPixels({0xFF102030u, 0x80000000u}, 2.9, 1.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->bytesPerRow, 8);
    EXPECT_EQ(image->bytes, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xFF, 0, 0, 0, 0x80}));
    // Refused because 2 by 2 needs four pixels and three are given; the next call is refused for
    // its zero width.
    EXPECT_FALSE(AudioProcessor::imageFromPixels({1, 2, 3}, 2, 2));
    EXPECT_FALSE(AudioProcessor::imageFromPixels({1}, 0, 1));
}

TEST(ChannelModeTest, JsonFormHasOneKeyNamingTheCase) {
    struct Case { ChannelMode mode; std::string json; };
    for (const auto& c : std::vector<Case>{{ChannelMode::specificChannel(1), R"({"specificChannel":{"_0":1}})"},
                                           {ChannelMode::sumChannels(std::vector<int>{0, 2}), R"({"sumChannels":{"_0":[0,2]}})"},
                                           {ChannelMode::sumChannels(), R"({"sumChannels":{}})"}}) {
        // Checked in both directions, so what is written can also be read back as an equal value.
        // A sum without a channel list is written as an empty object.
        EXPECT_EQ(nlohmann::json(c.mode).dump(), c.json);
        EXPECT_EQ(nlohmann::json::parse(c.json).get<ChannelMode>(), c.mode);
    }
    // No list and an empty list are different values: the first asks for a mix of the channels,
    // and a comparison must not treat the two as one.
    EXPECT_NE(ChannelMode::sumChannels(), ChannelMode::sumChannels(std::vector<int>{}));
    EXPECT_EQ(AudioInputConfig().channelMode, ChannelMode::sumChannels());
    try {
        (void)nlohmann::json::parse(R"({"specificChannel":{"_0":1},"sumChannels":{}})").get<ChannelMode>();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
    // A single channel cannot do without its index, whereas an empty object is valid for
    // sumChannels.
    EXPECT_ANY_THROW((void)nlohmann::json::parse(R"({"specificChannel":{}})").get<ChannelMode>());
}

}  // namespace
}  // namespace murmelo
