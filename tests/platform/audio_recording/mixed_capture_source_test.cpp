#include "platform/audio_recording/mixed_capture_source.h"

#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

namespace tandro {
namespace {

// A microphone and a monitor fed by the test, each piece stamped with the
// capture time it would have on a device: the stream's pieces back to back.
// The recording starts and stops at `now` on the same clock.
// With `OtherSide::none` the monitor stands for the silence that paces a
// microphone recorded alone.
struct MixedWorld {
    std::shared_ptr<ManualCaptureSource> microphone = std::make_shared<ManualCaptureSource>();
    std::shared_ptr<ManualCaptureSource> monitor = std::make_shared<ManualCaptureSource>();
    double now = 0.0;
    MixedCaptureSource mixed;
    double microphoneAt = 0.0;  // the capture time of each stream's next piece
    double monitorAt = 0.0;
    std::vector<float> received;
    std::vector<std::string> failures;

    explicit MixedWorld(MixedCaptureSource::OtherSide otherSide = MixedCaptureSource::OtherSide::computerSound)
        : mixed(microphone, monitor, {}, [this] { return now; }, otherSide) {
        // Called on the mixer's writer thread: read `received` after waitUntilHandedOn or a stop.
        mixed.setSink(this, [this](const float* samples, std::size_t count, double) {
            received.insert(received.end(), samples, samples + count);
        });
        mixed.setFailureHandler([this](const std::string& reason) { failures.push_back(reason); });
    }
    // The sink's owner lets go of it first, as a recorder does: the writer may be handing on.
    ~MixedWorld() { mixed.clearSink(this); }

    void feedMonitor(const std::vector<float>& piece) {
        monitor->feed(piece.data(), piece.size(), monitorAt);
        monitorAt += double(piece.size()) / 48000.0;
    }
    void feedMicrophone(const std::vector<float>& piece) {
        microphone->feed(piece.data(), piece.size(), microphoneAt);
        microphoneAt += double(piece.size()) / 48000.0;
    }

    // 10 ms on each stream: the monitor at `monitorLevel`, the microphone at 0.1.
    void step(float monitorLevel) {
        feedMonitor(std::vector<float>(480, monitorLevel));
        feedMicrophone(std::vector<float>(480, 0.1f));
    }

    float lastReceived() {
        mixed.waitUntilHandedOn();
        return received.empty() ? 0.0f : received.back();
    }
};

TEST(MixedCaptureSourceTest, TheRecordingHearsBothStreamsSummed) {
    MixedWorld world;
    world.mixed.start();
    EXPECT_TRUE(world.microphone->isRunning());
    EXPECT_TRUE(world.monitor->isRunning());
    for (int i = 0; i < 100; ++i) world.step(0.2f);
    world.mixed.waitUntilHandedOn();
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
        world.feedMonitor(std::vector<float>(480, 0.0f));
        world.feedMicrophone(samples);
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
// failure of the recording; a microphone that fails after delivering is reported.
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
        world.mixed.waitUntilHandedOn();
        EXPECT_EQ(world.received.size(), 120u * 480u);
        EXPECT_NEAR(world.lastReceived(), 0.1f, 1e-4f) << "the microphone alone";
        EXPECT_EQ(world.mixed.systemAudioFailure(), reason);
        EXPECT_TRUE(world.failures.empty());
    }

    // A microphone that has delivered and then fails (one that never delivered leaves the other
    // side alone, see AMicrophoneThatCannotBeUsedLeavesTheOtherSideAtOnce).
    MixedWorld world;
    world.mixed.start();
    for (int i = 0; i < 20; ++i) world.step(0.2f);
    world.microphone->failWhileRunning("Recording stopped: the microphone stopped delivering audio.");
    EXPECT_EQ(world.failures, std::vector<std::string>{"Recording stopped: the microphone stopped delivering audio."});
}

// A microphone that stops delivering for 40 s while the monitor goes on, and
// then delivers again at its pace: the sink gets the meeting's time (the
// monitor's audio with silence for the microphone, from the monitor's thread
// while the microphone is gone), and the log says so once when the stall
// passes what the backlog holds and once when the microphone is back, not
// once per piece.
TEST(MixedCaptureSourceTest, AStalledMicrophoneKeepsTheMeetingsTimeAndIsLoggedOncePerStall) {
    MixedWorld world;
    world.mixed.start();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 300; ++i) world.step(0.2f);
    for (int i = 0; i < 4000; ++i) world.feedMonitor(std::vector<float>(480, 0.2f));  // 40 s: only the monitor
    world.mixed.waitUntilHandedOn();
    EXPECT_GT(world.received.size(), std::size_t(300 * 480 + 9 * 48000)) << "the stall goes on to the sink meanwhile";
    EXPECT_NEAR(world.lastReceived(), 0.2f, 1e-4f) << "the monitor alone";
    world.microphoneAt = world.monitorAt;  // what it would have captured meanwhile never came
    for (int i = 0; i < 300; ++i) world.step(0.2f);
    EXPECT_NEAR(world.lastReceived(), 0.3f, 1e-3f) << "both sides again";
    world.mixed.stop();
    const std::string log = testing::internal::GetCapturedStdout();
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("The microphone has delivered nothing for 30 s"), 1u) << log;
    EXPECT_EQ(count("The microphone delivered nothing for "), 1u) << log;
    EXPECT_NEAR(double(world.received.size()) / 48000.0, 46.0, 0.1) << "as long as the meeting";
}

// A microphone held up for longer than the other side waits for it, then
// delivering all it held at once: the recording keeps the meeting's time, and
// the log says once how much of the microphone's audio came too late to go in.
// A recording stopped while the microphone delivers nothing keeps the other
// side's audio up to the stop.
TEST(MixedCaptureSourceTest, AMicrophoneHeldUpPastTheBacklogIsLoggedOnceAndAStopKeepsTheOtherSide) {
    const auto count = [](const std::string& log, const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    {
        MixedWorld world;
        world.mixed.start();
        testing::internal::CaptureStdout();
        for (int i = 0; i < 300; ++i) world.step(0.2f);
        // 45 s: the microphone's pieces held up, then all delivered at once with their times.
        for (int i = 0; i < 4500; ++i) world.feedMonitor(std::vector<float>(480, 0.2f));
        for (int i = 0; i < 4500; ++i) world.feedMicrophone(std::vector<float>(480, 0.1f));
        for (int i = 0; i < 300; ++i) world.step(0.2f);
        world.mixed.stop();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(log, "came after their time had gone into the recording as silence"), 1u) << log;
        EXPECT_EQ(count(log, ": 15.0"), 1u) << log;
        EXPECT_NEAR(double(world.received.size()) / 48000.0, 51.0, 0.2) << "as long as the meeting";
    }
    {
        MixedWorld world;
        world.mixed.start();
        for (int i = 0; i < 300; ++i) world.step(0.2f);
        for (int i = 0; i < 1000; ++i) world.feedMonitor(std::vector<float>(480, 0.2f));  // 10 s: only the monitor, then the stop
        world.mixed.stop();
        EXPECT_NEAR(double(world.received.size()) / 48000.0, 13.0, 0.1) << "the other side up to the stop";
        ASSERT_GT(world.received.size(), 24000u);
        EXPECT_NEAR(world.received[world.received.size() - 24000], 0.2f, 1e-4f) << "the monitor alone, half a second before the end";
    }
}

// The recording starts while the microphone delivers nothing: it never does
// (a meeting stopped before the other side's backlog is full, and one stopped
// after), it comes 10 s in, or neither side ever delivers. The sink gets the
// meeting's time from the start (and the microphone's hold-back), the other
// side's audio in it from the start on, the microphone's at its time; past the
// backlog the other side goes on to the sink while recording. The log says the
// microphone delivered nothing: the stall's line once it passes the backlog,
// the gap's line with its length when the microphone is back or at the stop.
TEST(MixedCaptureSourceTest, AMicrophoneSilentFromTheStartLeavesTheOtherSideFromTheStart) {
    using OtherSide = MixedCaptureSource::OtherSide;
    struct Case {
        const char* name;
        double meeting;         // seconds from the start to the stop
        double microphoneFrom;  // seconds into the meeting of its first piece; negative: never
        bool otherSide;         // whether the monitor delivers
        std::size_t stallLines;
        const char* gapLine;
        OtherSide monitor = OtherSide::computerSound;  // alone: the monitor delivers silence
    };
    const Case cases[] = {
        {"never, a 21.3 s meeting", 21.3, -1.0, true, 0, "The microphone delivered nothing for 21.30 s;"},
        {"never, a 46 s meeting", 46.0, -1.0, true, 1, "The microphone delivered nothing for 46.00 s;"},
        {"10 s in, a 26.1 s meeting", 26.1, 10.0, true, 0, "The microphone delivered nothing for 10.00 s;"},
        {"neither side, a 21.3 s meeting", 21.3, -1.0, false, 0, "The microphone delivered nothing for 21.30 s;"},
        {"alone, 10 s in, a 26.1 s meeting", 26.1, 10.0, true, 0,
         "The microphone delivered nothing for 10.00 s; the recording keeps silence of that length in its place.\n",
         OtherSide::none},
        {"alone, never, a 21.3 s meeting", 21.3, -1.0, true, 0,
         "The microphone delivered nothing for 21.30 s; the recording keeps silence of that length in its place.\n",
         OtherSide::none},
        {"alone, never, a 46 s meeting", 46.0, -1.0, true, 1,
         "The microphone delivered nothing for 46.00 s; the recording keeps silence of that length in its place.\n",
         OtherSide::none},
    };
    constexpr double kStart = 500.0;
    constexpr double kHeld = 0.08;  // the mixer's hold-back: the recording starts that much before the start
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixedWorld world(c.monitor);
        const float otherSide = c.otherSide && c.monitor == OtherSide::computerSound ? 0.2f : 0.0f;
        world.now = world.monitorAt = kStart;
        world.microphoneAt = kStart + c.microphoneFrom;
        world.mixed.start();
        testing::internal::CaptureStdout();
        for (int k = 0; 0.01 * (k + 1) <= c.meeting + 1e-9; ++k) {
            if (c.otherSide) world.feedMonitor(std::vector<float>(480, otherSide));
            if (c.microphoneFrom >= 0.0 && 0.01 * k >= c.microphoneFrom - 1e-9) world.feedMicrophone(std::vector<float>(480, 0.1f));
        }
        if (c.stallLines > 0) {
            world.mixed.waitUntilHandedOn();
            EXPECT_GT(double(world.received.size()) / 48000.0, c.meeting - 30.5) << "past the backlog, while recording";
        }
        world.now = kStart + c.meeting;
        world.mixed.stop();
        const std::string log = testing::internal::GetCapturedStdout();

        const std::vector<float>& got = world.received;
        EXPECT_NEAR(double(got.size()) / 48000.0, c.meeting + kHeld, 0.02) << "as long as the meeting";
        const auto at = [&](double second) { return got.at(std::size_t((second + kHeld) * 48000.0)); };
        for (double second = 0.05; second < c.meeting - 0.05; second += 0.25) {
            SCOPED_TRACE(second);
            const bool microphone = c.microphoneFrom >= 0.0 && second >= c.microphoneFrom;
            const float expected = otherSide + (microphone ? 0.1f : 0.0f);
            ASSERT_NEAR(at(second), expected, 1e-3f) << "each side at its time";
        }
        const auto count = [&](const std::string& text) {
            std::size_t n = 0;
            for (auto found = log.find(text); found != std::string::npos; found = log.find(text, found + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("The microphone has delivered nothing for 30 s"), c.stallLines) << log;
        EXPECT_EQ(count(c.gapLine), 1u) << log;
        EXPECT_EQ(count("The microphone delivered nothing for "), 1u) << log;
    }
}

// A microphone that cannot be used (its start throws, or it fails on its own
// thread before its first piece: it could not be opened, or it is no
// microphone) while the other side can be recorded: the other side's audio
// goes to the sink as it comes, not held back for the microphone, the
// recording keeps the meeting's time with silence for the microphone, the
// reason is kept for the panel and logged once, and the recording goes on.
TEST(MixedCaptureSourceTest, AMicrophoneThatCannotBeUsedLeavesTheOtherSideAtOnce) {
    const std::string reason = "Could not open the microphone \u201CHeadset\u201D: another program is using it.";
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "its start throws" : "it fails on its thread");
        MixedWorld world;
        if (atStart) world.microphone->failNextStart(reason);
        testing::internal::CaptureStdout();
        ASSERT_NO_THROW(world.mixed.start());
        if (!atStart) {
            for (int i = 0; i < 100; ++i) world.feedMonitor(std::vector<float>(480, 0.2f));
            world.microphone->failWhileRunning(reason);
        }
        for (int i = 0; i < 2000; ++i) world.feedMonitor(std::vector<float>(480, 0.2f));  // 20 s, or 21 s
        const double fed = world.monitorAt;
        world.mixed.waitUntilHandedOn();
        EXPECT_GT(double(world.received.size()) / 48000.0, fed - 0.2) << "the other side goes on at once";
        EXPECT_TRUE(world.mixed.isRunning());
        EXPECT_EQ(world.mixed.microphoneFailure(), reason);
        EXPECT_TRUE(world.failures.empty());
        world.now = fed;
        world.mixed.stop();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("The microphone is not recorded, the computer's sound goes on alone: " + reason),
                  log.rfind("The microphone is not recorded"))
            << log;
        EXPECT_NE(log.find("The microphone is not recorded"), std::string::npos) << log;
        EXPECT_EQ(log.find("The microphone has delivered nothing for 30 s"), std::string::npos) << log;
        EXPECT_NEAR(double(world.received.size()) / 48000.0, fed + 0.08, 0.02) << "as long as the meeting";
        for (std::size_t i = 4800; i < world.received.size(); i += 4800) {
            ASSERT_NEAR(world.received[i], 0.2f, 1e-3f) << "the other side at its level, at " << i;
        }
    }
}

// A microphone that cannot be used while nothing else can be recorded either
// (the other side cannot, or the microphone is alone) ends the recording with
// the microphone's reason, and the other side's when there is one: thrown by a
// start that knows it at once, else told to the failure handler once.
TEST(MixedCaptureSourceTest, AMicrophoneThatCannotBeUsedWithNothingElseToRecordFailsTheRecording) {
    using OtherSide = MixedCaptureSource::OtherSide;
    const std::string microphone = "Could not open the microphone \u201CHeadset\u201D: access to it was denied.";
    const std::string monitor = "The computer's sound cannot be recorded: no sound server is running.";
    struct Case {
        const char* name;
        OtherSide otherSide;
        bool microphoneAtStart;  // its start throws; else it fails on its thread after the start
        bool monitorFails;       // at start when the microphone fails at start, else after it
        std::string thrown;      // empty: the start succeeds
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"both at start", OtherSide::computerSound, true, true, microphone + " " + monitor, {}},
        {"the microphone later, the monitor after it", OtherSide::computerSound, false, true, "",
         {microphone + " " + monitor}},
        {"alone, at start", OtherSide::none, true, false, microphone, {}},
        {"alone, later", OtherSide::none, false, false, "", {microphone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixedWorld world(c.otherSide);
        if (c.microphoneAtStart) world.microphone->failNextStart(microphone);
        if (c.microphoneAtStart && c.monitorFails) world.monitor->failNextStart(monitor);
        if (!c.thrown.empty()) {
            try {
                world.mixed.start();
                ADD_FAILURE() << "the start succeeded";
            } catch (const AudioCaptureError& failure) {
                EXPECT_EQ(failure.what(), c.thrown);
            }
            EXPECT_FALSE(world.mixed.isRunning());
            EXPECT_FALSE(world.monitor->isRunning());
            EXPECT_TRUE(world.failures.empty());
            continue;
        }
        world.mixed.start();
        for (int i = 0; i < 50; ++i) world.feedMonitor(std::vector<float>(480, 0.0f));
        world.microphone->failWhileRunning(microphone);
        if (c.monitorFails) world.monitor->failWhileRunning(monitor);
        EXPECT_EQ(world.failures, c.reported);
        EXPECT_FALSE(world.mixed.isRunning());
        if (c.otherSide == OtherSide::none) {
            world.mixed.waitUntilHandedOn();
            EXPECT_TRUE(world.received.empty()) << "nothing went in";
        }
        world.mixed.stop();
    }
}

// Both sides of the call loud at once, with sudden jumps (syllables, and a
// tone with square edges that starts and stops): once the merged audio is
// AAC-encoded and decoded again, as the meeting's file is played, no sample
// passes full scale (the limiter's ceiling leaves room for the encoder's
// overshoot), and the mix is still loud (limited, not scaled down).
TEST(MixedCaptureSourceTest, TwoLoudSidesDecodeBelowFullScale) {
    const auto gate = [](double t, double on, double off) { return std::fmod(t, on + off) < on; };
    // A voiced sound in syllables, each starting at the crest of its waveform (a jump).
    const auto voice = [&](double t) {
        if (!gate(t, 0.18, 0.11)) return 0.0f;
        const double w = 2.0 * std::numbers::pi * 150.0 * t;
        return float(0.95 * (0.55 * std::cos(w) + 0.3 * std::cos(2.0 * w) + 0.15 * std::cos(3.0 * w)));
    };
    struct Case {
        const char* name;
        std::function<float(double)> otherSide;  // while on
    };
    const auto wave = [](double frequency, double t) { return 2.0 * std::numbers::pi * frequency * t; };
    const Case cases[] = {
        {"a nearly square 520 Hz tone", [&](double t) { return float(0.95 * std::tanh(6.0 * std::sin(wave(520.0, t)))); }},
        {"a 1 kHz tone starting at its crest", [&](double t) { return float(0.95 * std::cos(wave(1000.0, t))); }},
        {"a rounded square 1130 Hz tone starting at its crest",
         [&](double t) { return float(0.95 * std::tanh(3.0 * std::cos(wave(1130.0, t)))); }},
        {"a square 330 Hz tone", [&](double t) { return float(0.95 * std::tanh(10.0 * std::sin(wave(330.0, t)))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixedWorld world;
        world.mixed.start();
        std::vector<float> mic(480), out(480);
        for (int piece = 0; piece < 600; ++piece) {
            for (std::size_t i = 0; i < 480; ++i) {
                const double t = 0.01 * piece + double(i) / 48000.0;
                mic[i] = voice(t);
                out[i] = gate(t + 0.05, 0.25, 0.07) ? c.otherSide(t) : 0.0f;
            }
            world.feedMonitor(out);
            world.feedMicrophone(mic);
        }
        world.mixed.stop();
        float mixedPeak = 0.0f;
        for (float sample : world.received) mixedPeak = std::max(mixedPeak, std::fabs(sample));
        EXPECT_GT(mixedPeak, 0.6f) << "still loud";

        test::TempDir dir;
        auto replay = std::make_shared<ManualCaptureSource>();
        {
            AudioRecorder recorder(dir / "audio.m4a", AudioRecorderSettings{}, replay);
            ASSERT_TRUE(recorder.record());
            for (std::size_t at = 0; at < world.received.size(); at += 480) {
                replay->feed(world.received.data() + at, std::min<std::size_t>(480, world.received.size() - at));
            }
            recorder.stop();
        }
        float decodedPeak = 0.0f;
        std::int64_t over = 0;
        AudioFileSamples::read(dir / "audio.m4a", [&](const float* samples, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                decodedPeak = std::max(decodedPeak, std::fabs(samples[i]));
                if (std::fabs(samples[i]) > 1.0f) ++over;
            }
        });
        std::cout << "[ measure  ] " << c.name << ": mixed peak " << mixedPeak << ", decoded peak " << decodedPeak
                  << "\n";
        EXPECT_EQ(over, 0) << "decoded samples past full scale";
    }
}

}  // namespace
}  // namespace tandro
