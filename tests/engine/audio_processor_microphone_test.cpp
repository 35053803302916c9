/*
 * Runs AudioProcessor against a scripted capture system, so that tests decide which buffers
 * arrive, in what format and when a start fails. A typical test starts a recording, fetches the
 * engine this created with lastEngine(), pushes planar buffers in with deliver(), and reads back
 * the samples, energy records and callback counts. Engines belong to the system and go away when a
 * capture is torn down, so a pointer is good only until the next stop or device change. Other
 * tests skip the engine and feed processBuffer() or the static helpers directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "engine/audio/audio_converter.h"
#include "engine/audio/audio_processor.h"
#include "engine/support/logging.h"
#include "engine/whisper_error.h"
#include "platform/audio_capture/audio_capture_error.h"
#include "platform/audio_capture/scripted_capture_system.h"
#include "tests/engine/audio_fixtures.h"

namespace murmelo {
namespace {

// The ids tie the device list, the scripted formats and the expected devices together. The
// speakers get no format because they have no input channels.
constexpr std::uint32_t kBuiltIn = 1;
constexpr std::uint32_t kHeadset = 2;
constexpr std::uint32_t kSpeakers = 3;

// A processor on a scripted input side: a built-in microphone (default input), a stereo
// headset and an output-only device.
struct MicrophoneFixture : ::testing::Test {
    // Shared with the processor, so a test can go on changing devices, formats and failures after
    // the processor has been built.
    std::shared_ptr<ScriptedCaptureSystem> system = std::make_shared<ScriptedCaptureSystem>();
    std::unique_ptr<AudioProcessor> processor;

    void SetUp() override {
        system->setDevices(std::vector<CaptureDevice>{
            {kBuiltIn, "Built-in Microphone", 1}, {kHeadset, "Headset", 2}, {kSpeakers, "Speakers", 0}});
        system->setDefaultDevice(kBuiltIn);
        // The built-in microphone already runs at 16 kHz mono, so in the tests that use it the
        // delivered sample counts are also the stored ones. The headset needs conversion.
        system->setFormat(kBuiltIn, {16000.0, 1, false});
        system->setFormat(kHeadset, {48000.0, 2, false});
        processor = std::make_unique<AudioProcessor>(system);
    }

    static std::vector<float> constant(float value, std::size_t count) { return std::vector<float>(count, value); }
};

// What the one resampler of a capture answers for the whole input fed at once, without a drain.
std::vector<float> convertedWhole(const test::Planes& planes, double rate) {
    // The output is mono 16 kHz whatever the input, and the number of planes sets the input
    // channel count. There must be at least one plane, since planes[0] gives the length.
    auto converter = AudioConverter::create(AudioFormat{rate, static_cast<std::uint32_t>(planes.size())},
                                            AudioFormat{16000.0, 1});
    std::vector<const float*> pointers;
    for (const auto& plane : planes) pointers.push_back(plane.data());
    std::vector<std::vector<float>> out(1);
    EXPECT_TRUE(converter->convert(pointers.data(), static_cast<std::uint32_t>(planes[0].size()), out));
    return out[0];
}

// Cuts one continuous signal into uneven pieces and compares the result with converting it in a
// single call. A converter that was reset or padded at a buffer edge would differ at the seams;
// pieces of 1 and 7 frames are shorter than what one output sample or a few of them need.
TEST_F(MicrophoneFixture, BuffersOfAnySizeAndRateBecomeOneSeamless16kHzStream) {
    struct Case {
        const char* name;
        double rate;
        std::uint32_t channels;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Case> cases = {
        {"48 kHz mono", 48000.0, 1, {4800, 480, 1, 1600, 3333, 4800}},
        {"44.1 kHz stereo", 44100.0, 2, {4410, 512, 1024, 7, 4410}},
        {"22.05 kHz mono", 22050.0, 1, {2205, 100, 2205}},
        {"16 kHz stereo, used unchanged", 16000.0, 2, {1600, 160, 3200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system->setFormat(kHeadset, {c.rate, c.channels, false});
        processor->startRecordingLive(kHeadset);
        auto* engine = system->lastEngine();
        ASSERT_NE(engine, nullptr);
        // The requested tap size is 1600 frames at each of these rates, while the tap's format
        // follows the device.
        EXPECT_EQ(engine->record().tapBufferFrames, 1600u);
        EXPECT_EQ(engine->record().tapFormat, (CaptureFormat{c.rate, c.channels, false}));

        std::size_t total = 0;
        for (auto size : c.sizes) total += size;
        test::Planes whole(c.channels);
        // Each channel gets its own pitch, 440 Hz and then 550 Hz, so that a mix or a swapped
        // channel cannot pass for channel 0.
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) whole[ch] = test::sine(440.0 + 110.0 * ch, c.rate, total, 0.4f);
        std::size_t offset = 0;
        for (auto size : c.sizes) {
            test::Planes piece(c.channels);
            for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
                piece[ch].assign(whole[ch].begin() + static_cast<std::ptrdiff_t>(offset),
                                 whole[ch].begin() + static_cast<std::ptrdiff_t>(offset + size));
            }
            ASSERT_TRUE(engine->deliver(piece));
            offset += size;
        }
        const auto samples = processor->audioSamples();
        // At 16 kHz there is no conversion, so equality is exact; the other rates allow a small
        // rounding difference.
        if (c.rate == 16000.0) {
            EXPECT_EQ(samples, whole[0]);  // channel 0, untouched
        } else {
            const auto expected = convertedWhole(whole, c.rate);
            ASSERT_EQ(samples.size(), expected.size());
            for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], expected[i], 1e-6f) << "sample " << i;
            // Everything but the filter's delay has come out.
            EXPECT_GT(samples.size() + 64, static_cast<std::size_t>(total * 16000.0 / c.rate));
        }
        // One record per delivered buffer, even for the single 48 kHz frame, which is worth only a
        // third of an output sample.
        EXPECT_EQ(processor->audioEnergy().size(), c.sizes.size());
        processor->stopRecording();
    }
}

// The expected values follow (level − floor) / (0 − floor) in dB, held between 0 and 1. With the
// floor at 0.01, or −40 dB, a level of 0.1 gives (−20 + 40) / 40 = 0.5. The order of the buffers
// matters, as each one is measured against those before it.
TEST_F(MicrophoneFixture, RelativeEnergyIsMeasuredAgainstTheQuietestRecentUnsuppressedBuffer) {
    processor->startRecordingLive();
    auto* engine = system->lastEngine();
    ASSERT_TRUE(engine->deliver({constant(0.01f, 1600)}));  // first buffer: no floor yet
    ASSERT_TRUE(engine->deliver({constant(0.1f, 800)}));    // -20 dB against -40 dB: 0.5
    ASSERT_TRUE(engine->deliver({constant(1.0f, 3200)}));   // full scale: 1
    ASSERT_TRUE(engine->deliver({constant(0.0f, 1600)}));   // silence: 0
    processor->setInputSuppressed(true);
    ASSERT_TRUE(engine->deliver({constant(0.5f, 1600)}));   // suppressed: zeros, 0
    processor->setInputSuppressed(false);
    ASSERT_TRUE(engine->deliver({constant(0.1f, 1600)}));   // floor is the silent buffer's 0 → 1e-8

    const auto records = processor->audioEnergy();
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].rel, 0.0f);
    EXPECT_NEAR(records[1].rel, 0.5f, 1e-5f);
    EXPECT_NEAR(records[2].rel, 1.0f, 1e-6f);
    EXPECT_EQ(records[3].rel, 0.0f);
    EXPECT_EQ(records[3].avg, 0.0f);
    EXPECT_EQ(records[3].max, 0.0f);
    EXPECT_TRUE(records[4].suppressed);
    EXPECT_EQ(records[4].rel, 0.0f);
    EXPECT_EQ(records[4].max, 0.0f);
    // The silent buffer's 0 is raised to 1e-8, or −160 dB, to keep the logarithm finite, which
    // makes this 140 / 160 = 0.875.
    EXPECT_NEAR(records[5].rel, (-20.0f + 160.0f) / 160.0f, 1e-5f);
    EXPECT_EQ(records[1].sampleCount, 800u);
    EXPECT_NEAR(records[2].avg, 1.0f, 1e-6f);
    EXPECT_EQ(processor->relativeEnergy().size(), 6u);

    const auto samples = processor->audioSamples();
    ASSERT_EQ(samples.size(), 1600u + 800 + 3200 + 1600 + 1600 + 1600);
    // The suppressed buffer starts after 1600 + 800 + 3200 + 1600 = 7200 samples. It is stored as
    // zeros rather than dropped, so the recording keeps its length.
    for (std::size_t i = 7200; i < 8800; ++i) ASSERT_EQ(samples[i], 0.0f);
}

// Suppression writes zeros, and if those counted as the quietest buffer, the last one would score
// 0.875 instead of 0.5 here.
TEST_F(MicrophoneFixture, SuppressedBuffersDoNotPinTheNoiseFloor) {
    processor->startRecordingLive();
    auto* engine = system->lastEngine();
    std::vector<float> received;
    // Set after the start, because a start without a callback clears the one set before.
    processor->setAudioBufferCallback([&](const std::vector<float>& samples) {
        received.insert(received.end(), samples.begin(), samples.end());
    });
    ASSERT_TRUE(engine->deliver({constant(0.01f, 1600)}));
    processor->setInputSuppressed(true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine->deliver({constant(0.3f, 1600)}));
    processor->setInputSuppressed(false);
    ASSERT_TRUE(engine->deliver({constant(0.1f, 1600)}));

    const auto records = processor->audioEnergy();
    ASSERT_EQ(records.size(), 5u);
    // Against the room's 0.01, not against the zeros of suppression.
    EXPECT_NEAR(records[4].rel, 0.5f, 1e-5f);
    ASSERT_EQ(received.size(), 5u * 1600);
    // Samples 1600 to 6399 are the three suppressed buffers: the callback gets their zeros too,
    // not the 0.3 that was delivered.
    for (std::size_t i = 1600; i < 4 * 1600; ++i) ASSERT_EQ(received[i], 0.0f);
}

// Follows one recording through pause, resume, stop and a new start. Pause keeps the engine, stop
// releases it, and both leave samples and records alone; only the new start empties them.
TEST_F(MicrophoneFixture, PauseResumeAndStopKeepTheCapturedAudio) {
    int calls = 0;
    processor->startRecordingLive(std::nullopt, [&](const std::vector<float>&) { ++calls; });
    auto* engine = system->lastEngine();
    ASSERT_TRUE(engine->deliver({constant(0.2f, 1600)}));

    processor->pauseRecording();
    EXPECT_FALSE(engine->deliver({constant(0.2f, 1600)}));  // a paused engine delivers nothing
    EXPECT_TRUE(processor->hasAudioEngine());

    processor->resumeRecordingLive();  // same (default) device: the same engine again
    // engineCount() counts the engines ever made, while engines() holds those still alive. One
    // engine with two starts shows that resuming reused it.
    EXPECT_EQ(system->engineCount(), 1);
    EXPECT_EQ(engine->record().startCount, 2);
    ASSERT_TRUE(engine->deliver({constant(0.2f, 800)}));
    EXPECT_EQ(processor->audioSamples().size(), 2400u);
    // The second call shows that resuming keeps the callback given to the start; the buffer
    // refused during the pause adds neither a call nor samples.
    EXPECT_EQ(calls, 2);

    processor->stopRecording();
    EXPECT_FALSE(processor->hasAudioEngine());
    EXPECT_TRUE(system->engines().empty());  // torn down and released
    EXPECT_EQ(processor->audioSamples().size(), 2400u);
    EXPECT_EQ(processor->audioEnergy().size(), 2u);
    processor->stopRecording();  // nothing to stop

    // A new start empties the buffers; the callback given earlier was kept by stop.
    processor->startRecordingLive();
    EXPECT_TRUE(processor->audioSamples().empty());
    EXPECT_TRUE(processor->audioEnergy().empty());
    // The engine is fetched anew because the earlier pointer went with the stopped capture.
    ASSERT_TRUE(system->lastEngine()->deliver({constant(0.2f, 160)}));
    EXPECT_EQ(calls, 2);  // a start without callback clears it
}

// Resuming on another device replaces the engine but keeps the recording, whereas resuming on the
// same one restarts the engine in place. `builtIn` must not be used after the change.
TEST_F(MicrophoneFixture, ChangingDevicesTearsTheOldCaptureDownFirst) {
    processor->startRecordingLive(kBuiltIn);
    auto* builtIn = system->lastEngine();
    EXPECT_EQ(builtIn->record().device, kBuiltIn);
    ASSERT_TRUE(builtIn->deliver({constant(0.1f, 1600)}));

    processor->resumeRecordingLive(kHeadset);
    ASSERT_EQ(system->engines().size(), 1u);  // the built-in capture is gone
    auto* headset = system->lastEngine();
    EXPECT_EQ(system->engineCount(), 2);
    EXPECT_EQ(headset->record().device, kHeadset);
    EXPECT_EQ(processor->lastInputDevice(), kHeadset);
    // The headset was scripted as stereo, so its buffers need two planes.
    ASSERT_TRUE(headset->deliver({constant(0.1f, 4800), constant(0.1f, 4800)}));
    EXPECT_EQ(processor->audioEnergy().size(), 2u);  // samples kept across the change

    // Pausing and resuming on the headset restarts the headset capture, no third engine.
    processor->pauseRecording();
    processor->resumeRecordingLive(kHeadset);
    EXPECT_EQ(system->engineCount(), 2);
    EXPECT_EQ(headset->record().startCount, 2);

    // Starting again while capturing replaces the running capture as well.
    processor->startRecordingLive(kBuiltIn);
    EXPECT_EQ(system->engines().size(), 1u);
    EXPECT_EQ(processor->lastInputDevice(), kBuiltIn);
}

// Output-only speakers cannot be captured from, so the engine is left without a chosen device,
// which means the default input. The requested id is still what lastInputDevice() reports.
TEST_F(MicrophoneFixture, AnUnusableDeviceIsLoggedAndCaptureStaysOnTheDefault) {
    processor->startRecordingLive(kSpeakers);
    EXPECT_EQ(system->lastEngine()->record().device, std::nullopt);
    EXPECT_EQ(processor->lastInputDevice(), kSpeakers);
}

// The callback set beforehand must survive a failed start that brought its own. It counts one call
// before the failure and one after, so a total of 2 proves it was neither replaced nor cleared.
TEST_F(MicrophoneFixture, FailedStartsLeaveNoCaptureAndTheCallbackAsItWas) {
    int calls = 0;
    processor->setAudioBufferCallback([&](const std::vector<float>&) { ++calls; });
    // processBuffer() feeds samples in without an engine, so the callback can be checked while
    // nothing is capturing.
    processor->processBuffer(constant(0.1f, 100));
    system->failNextStart("device busy");
    EXPECT_THROW(processor->startRecordingLive(kHeadset, [](const std::vector<float>&) {}), AudioCaptureError);
    EXPECT_FALSE(processor->hasAudioEngine());
    EXPECT_TRUE(system->engines().empty());
    EXPECT_TRUE(processor->audioSamples().empty());  // the start had emptied them
    EXPECT_EQ(processor->lastInputDevice(), std::nullopt);
    processor->processBuffer(constant(0.1f, 100));
    EXPECT_EQ(calls, 2);

    // A format with no rate and no channels fails differently: a WhisperError about the format
    // instead of the capture system's AudioCaptureError.
    system->setFormat(kHeadset, {0.0, 0, false});
    try {
        processor->startRecordingLive(kHeadset);
        FAIL() << "expected a failure";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::audioProcessingFailed("Failed to create node format"));
    }
}

// Covers the three ways a stream ends: cancelled, dropped, or failed at the start. The first two
// must stop the capture as well, since nobody is left to read from it.
TEST_F(MicrophoneFixture, TheStreamingFormDeliversBuffersAndEndingItStopsCapture) {
    {
        auto [stream, continuation] = processor->startStreamingRecordingLive(kHeadset);
        auto* engine = system->lastEngine();
        ASSERT_TRUE(engine->deliver({constant(0.1f, 480), constant(0.1f, 480)}));
        ASSERT_TRUE(engine->deliver({constant(0.1f, 4800), constant(0.1f, 4800)}));
        // Both buffers were delivered before the first read, so the stream has to queue them;
        // together they hold exactly what the processor stored.
        auto first = stream.next();
        auto second = stream.next();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->size() + second->size(), processor->audioSamples().size());
        stream.cancel();
        EXPECT_FALSE(processor->hasAudioEngine());
        EXPECT_EQ(stream.next(), std::nullopt);
    }
    // The callback went with the stream: a later buffer reaches nobody.
    processor->processBuffer(constant(0.1f, 10));

    // Dropping the stream ends it as well.
    {
        // The returned value is kept whole, so the closing brace destroys the stream and with it
        // the capture.
        auto streaming = processor->startStreamingRecordingLive();
        EXPECT_TRUE(processor->hasAudioEngine());
    }
    EXPECT_FALSE(processor->hasAudioEngine());

    system->failNextStart("no microphone");
    // The failure does not come out of this call; it is handed to the reader, whose first next()
    // throws it.
    auto [failed, continuation] = processor->startStreamingRecordingLive();
    EXPECT_THROW(failed.next(), AudioCaptureError);
}

// The list leaves out the speakers for want of input channels. Permission is refused both when no
// input device exists and when the device list cannot be read.
TEST_F(MicrophoneFixture, DevicesAndPermission) {
    EXPECT_EQ(AudioProcessor::getAudioDevices(*system),
              (std::vector<AudioDevice>{{kBuiltIn, "Built-in Microphone"}, {kHeadset, "Headset"}}));
    EXPECT_TRUE(processor->requestRecordPermission());

    system->setDevices(std::vector<CaptureDevice>{{kSpeakers, "Speakers", 0}});
    EXPECT_FALSE(processor->requestRecordPermission());
    system->setDevices(std::nullopt);  // registry unreadable
    EXPECT_TRUE(AudioProcessor::getAudioDevices(*system).empty());
    EXPECT_FALSE(processor->requestRecordPermission());
}

// Captures the engine log at debug level for one test.
struct LogLines {
    // Guards `lines`, since a logging callback may run on another thread than the one that counts.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The callback holds a pointer to this object, so the object must stay where it is while it is
    // registered.
    LogLines() {
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    // The callback is removed before the members are destroyed, as a later line would otherwise be
    // written into a dead vector. The logger is shared by the whole process, so the level is set
    // to none as well.
    ~LogLines() {
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    int count(const std::string& prefix) {
        std::lock_guard lock(mutex);
        // rfind() with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
};

// 40 buffers give two progress lines, the first after 20 · 1600 = 32000 samples. Its relative
// energy is 0.0 because a constant signal is no louder than its own floor, and the other three
// values are all 0.5 for the same constancy.
TEST_F(MicrophoneFixture, TheProgressLineComesEveryTwentyDefaultBuffers) {
    LogLines log;
    for (int i = 0; i < 40; ++i) processor->processBuffer(constant(0.5f, 1600));
    EXPECT_EQ(log.count("Current audio size: "), 2);
    EXPECT_EQ(log.count("Current audio size: 32000 samples, most recent buffer: 1600 samples, most recent energy: (0.0, 0.5, 0.5, 0.5)"),
              1);
    // With a window of 0 the progress line stops: 40 more buffers leave the count at 2.
    processor->setRelativeEnergyWindow(0);
    for (int i = 0; i < 40; ++i) processor->processBuffer(constant(0.5f, 1600));
    EXPECT_EQ(log.count("Current audio size: "), 2);
}

// A record's length comes from its sample count at 16 kHz, so 8000 samples are 0.5 s, and buffers
// of mixed sizes can be placed in time.
TEST(AudioProcessorVoiceTest, CountsRecordsByTheirRealDuration) {
    // Only the relative energy and the sample count vary here; the other energy values stay 0.
    auto records = [](std::vector<std::pair<float, std::size_t>> spec) {
        std::vector<AudioEnergyRecord> out;
        for (auto [rel, samples] : spec) out.push_back(AudioEnergyRecord{rel, 0, 0, 0, samples, false});
        return out;
    };
    struct Case {
        const char* name;
        std::vector<AudioEnergyRecord> records;
        float seconds;
        bool voice;
    };
    // In the 1.2 s case the loud record covers the last 0.25 s, inside the newest second that is
    // left out, so no voice is reported. The 0.5 s window has no such second to spare, so its loud
    // final record counts.
    const std::vector<Case> cases = {
        // One record per 0.5 s buffer: 2 s of new audio are the last four records, of which the
        // newest second is left out. Voice 1.5 s back counts; voice 3 s back does not.
        {"voice inside the new audio", records({{0.0f, 8000}, {0.0f, 8000}, {0.9f, 8000}, {0.0f, 8000}, {0.0f, 8000}, {0.0f, 8000}}), 2.0f, true},
        {"voice before the new audio", records({{0.9f, 8000}, {0.0f, 8000}, {0.0f, 8000}, {0.0f, 8000}, {0.0f, 8000}, {0.0f, 8000}}), 2.0f, false},
        {"voice only in the newest second of a long window", records({{0.0f, 8000}, {0.0f, 8000}, {0.0f, 8000}, {0.0f, 8000}, {0.0f, 8000}, {0.9f, 8000}}), 3.0f, false},
        {"a window under a second is looked at whole", records({{0.0f, 16000}, {0.0f, 4000}, {0.9f, 4000}}), 0.5f, true},
        {"a window just over a second leaves its newest part", records({{0.0f, 16000}, {0.9f, 4000}}), 1.2f, false},
        // Large buffers (1 s each): 1.5 s reaches two records, not fifteen.
        {"large buffers", records({{0.9f, 16000}, {0.9f, 16000}, {0.0f, 16000}, {0.0f, 16000}}), 1.5f, false},
        {"no new audio", records({{0.9f, 16000}}), 0.0f, false},
    };
    for (const auto& c : cases) {
        // The last argument is the threshold: the loud records at 0.9 lie above 0.3, the silent
        // ones at 0.0 below it.
        EXPECT_EQ(AudioProcessor::isVoiceDetected(c.records, c.seconds, 0.3f), c.voice) << c.name;
    }
}

TEST_F(MicrophoneFixture, PurgingKeepsTheNewestSamples) {
    std::vector<float> ramp(100000);
    // Each sample holds its own index, so front() tells how many were removed. A float holds these
    // whole numbers exactly.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    processor->processBuffer(ramp);
    // Asking to keep more than there is removes nothing.
    processor->purgeAudioSamples(200000);
    EXPECT_EQ(processor->audioSamples().size(), 100000u);
    processor->purgeAudioSamples(48000);
    auto samples = processor->audioSamples();
    ASSERT_EQ(samples.size(), 48000u);
    // Keeping the newest 48000 of 100000 removes the first 52000, so sample 52000 is now in front.
    EXPECT_EQ(samples.front(), 52000.0f);
    EXPECT_EQ(processor->dropOldestAudioSamples(8000), 8000u);
    EXPECT_EQ(processor->audioSamples().front(), 60000.0f);
    // Only 40000 samples are left at this point, and the return value is the number really
    // dropped, not the number asked for.
    EXPECT_EQ(processor->dropOldestAudioSamples(1000000), 40000u);
    EXPECT_EQ(processor->audioEnergy().size(), 1u);  // records are never trimmed
}

// The first loud stretch must come back as one pair, not split up. Pairs are start and end index
// with the end excluded, and the second stretch shows that a chunk still open at the end of the
// samples is closed there.
TEST(AudioProcessorChunksTest, NonSilentChunksJoinAdjacentVoiceFrames) {
    std::vector<float> samples(16000, 0.0f);
    for (std::size_t i = 1600; i < 4800; ++i) samples[i] = 0.5f;
    for (std::size_t i = 14400; i < 16000; ++i) samples[i] = 0.5f;
    EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(samples),
              (std::vector<std::pair<std::size_t, std::size_t>>{{1600, 4800}, {14400, 16000}}));
}

}  // namespace
}  // namespace murmelo
