#include "platform/audio_recording/mixed_capture_source.h"

#include "platform/audio_recording/manual_capture_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tandro {
namespace {

// A microphone and a monitor fed by the test, timed by a clock the test moves.
struct MixedWorld {
    std::shared_ptr<ManualCaptureSource> microphone = std::make_shared<ManualCaptureSource>();
    std::shared_ptr<ManualCaptureSource> monitor = std::make_shared<ManualCaptureSource>();
    double now = 0.0;
    MixedCaptureSource mixed{microphone, monitor, [this] { return now; }};
    std::vector<float> received;
    std::vector<std::string> failures;

    MixedWorld() {
        mixed.setSink(this, [this](const float* samples, std::size_t count) { received.insert(received.end(), samples, samples + count); });
        mixed.setFailureHandler([this](const std::string& reason) { failures.push_back(reason); });
    }

    // 10 ms on each stream: the monitor at `monitorLevel`, the microphone at 0.1.
    void step(float monitorLevel) {
        now += 0.01;
        monitor->feed(std::vector<float>(480, monitorLevel));
        microphone->feed(std::vector<float>(480, 0.1f));
    }

    float lastReceived() const { return received.empty() ? 0.0f : received.back(); }
};

TEST(MixedCaptureSourceTest, TheRecordingHearsBothStreamsSummed) {
    MixedWorld world;
    world.mixed.start();
    EXPECT_TRUE(world.microphone->isRunning());
    EXPECT_TRUE(world.monitor->isRunning());
    for (int i = 0; i < 100; ++i) world.step(0.2f);
    EXPECT_EQ(world.received.size(), 100u * 480u) << "the microphone sets the pace";
    EXPECT_NEAR(world.lastReceived(), 0.3f, 1e-4f);
    EXPECT_TRUE(world.mixed.systemAudioFailure().empty());

    world.mixed.stop();
    EXPECT_FALSE(world.microphone->isRunning());
    EXPECT_FALSE(world.monitor->isRunning());
}

// The mixer holds the microphone back to pair it with the monitor; stopping hands on what it
// still holds, so every microphone sample reaches the recording once, in order, and a second
// stop adds nothing.
TEST(MixedCaptureSourceTest, StoppingHandsOnTheMicrophonesLastMoments) {
    MixedWorld world;
    world.mixed.start();
    std::vector<float> spoken;
    for (int piece = 0; piece < 100; ++piece) {
        std::vector<float> samples(480);
        for (float& sample : samples) {
            sample = float(spoken.size()) * 1e-5f;  // below the limiter's threshold
            spoken.push_back(sample);
        }
        world.now += 0.01;
        world.monitor->feed(std::vector<float>(480, 0.0f));
        world.microphone->feed(samples);
    }
    world.mixed.stop();
    world.mixed.stop();

    const std::size_t held = 3840;  // the mixer's 80 ms at 48 kHz, silence at the start
    ASSERT_EQ(world.received.size(), spoken.size() + held) << "the held-back samples come out once";
    for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(world.received[i], 0.0f) << i;
    for (std::size_t i = 0; i < spoken.size(); ++i) ASSERT_NEAR(world.received[held + i], spoken[i], 1e-6f) << i;
}

// Whether the monitor cannot start or ends during the recording, the
// microphone goes on alone, the reason is kept, and nothing is reported as a
// failure of the recording; a microphone that fails is reported.
TEST(MixedCaptureSourceTest, AMissingOrLostMonitorLeavesTheMicrophoneAlone) {
    const std::string reason = "The computer's sound cannot be recorded: no sound server is running.";
    for (const bool failsAtStart : {true, false}) {
        SCOPED_TRACE(failsAtStart ? "fails at start" : "fails while recording");
        MixedWorld world;
        if (failsAtStart) world.monitor->failNextStart(reason);
        ASSERT_NO_THROW(world.mixed.start());
        for (int i = 0; i < 20; ++i) world.step(0.2f);
        if (!failsAtStart) world.monitor->failWhileRunning(reason);
        for (int i = 0; i < 100; ++i) world.step(0.2f);
        EXPECT_TRUE(world.mixed.isRunning());
        EXPECT_EQ(world.received.size(), 120u * 480u);
        EXPECT_NEAR(world.lastReceived(), 0.1f, 1e-4f) << "the microphone alone";
        EXPECT_EQ(world.mixed.systemAudioFailure(), reason);
        EXPECT_TRUE(world.failures.empty());
    }

    MixedWorld world;
    world.mixed.start();
    world.microphone->failWhileRunning("Recording stopped: the microphone stopped delivering audio.");
    EXPECT_EQ(world.failures, std::vector<std::string>{"Recording stopped: the microphone stopped delivering audio."});
}

TEST(MixedCaptureSourceTest, AMicrophoneThatCannotStartFailsTheStart) {
    MixedWorld world;
    world.microphone->failNextStart("Could not start recording from the microphone: the input device is busy.");
    EXPECT_THROW(world.mixed.start(), AudioCaptureError);
    EXPECT_FALSE(world.mixed.isRunning());
}

}  // namespace
}  // namespace tandro
