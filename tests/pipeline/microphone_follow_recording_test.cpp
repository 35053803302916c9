#include "pipeline/meeting_capture_source.h"
#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/audio_recording/pulse_monitor_capture_source.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/support/counting_capture_source.h"
#include "tests/support/loopback_start.h"
#include "tests/support/tone_analysis.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr double kToneFrequency = 1000.0;
constexpr float kToneAmplitude = 0.063f;  // about -24 dBFS
constexpr double kHeadsetFrequency = 440.0;
constexpr std::size_t kWindow = 960;  // 20 ms
constexpr std::size_t kHop = 96;      // 2 ms

double secondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Loads a module into the loopback's server (its address is in the environment); answers its index.
std::optional<int> loadModule(const std::string& arguments) {
    FILE* pactl = popen(("pactl load-module " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pactl) return std::nullopt;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pactl) != nullptr;
    if (pclose(pactl) != 0 || !read) return std::nullopt;
    return std::atoi(line);
}

// A meeting recorded through the loopback server's real devices with the other side on: the other
// side is a tone switched on and off, played to the default output; the microphone is a headset
// the test plugs in and out: an output of its own ("headset") that the server plays a 440 Hz sine
// to, whose monitor is the default input, on the server's clock as a device is.
class MicrophoneFollowRecordingTest : public ::testing::Test {
protected:
    test::RecordingWorld world;
    test::GatePattern toneGate{23, 300.0};
    test::PulseLoopback loopback{[](std::int64_t) { return 0.0f; }, true};
    std::shared_ptr<test::CountingCaptureSource> used;
    // The microphone itself, under the following: what it delivers.
    std::shared_ptr<test::CountingCaptureSource> heard;
    Clock::time_point recordPressed;
    double timed = 0.0;
    std::unique_ptr<QSignalSpy> failed;
    fs::path folder;

    // The server with the tone playing and, of its own inputs, only the output's monitor. Skips
    // or fails the test as TANDRO_START_LOOPBACK does; the caller returns when it did.
    void startServer() {
        TANDRO_START_LOOPBACK(loopback);
        EXPECT_TRUE(loopback.pactl("unload-module module-pipe-source"));
        EXPECT_TRUE(loopback.play([this](std::int64_t n) {
            return toneGate.level(n) * kToneAmplitude *
                   float(std::sin(2.0 * std::numbers::pi * kToneFrequency * double(n) / kRate));
        }));
    }

    std::optional<int> headsetModule, sineModule;

    // Plugs the headset in; `asDefault`: the user makes it the default input, else the server
    // decides what is.
    bool plugHeadset(bool asDefault) {
        headsetModule = loadModule("module-null-sink sink_name=headset rate=48000 channels=1");
        if (headsetModule) sineModule = loadModule("module-sine sink=headset frequency=440");
        return headsetModule && sineModule && (!asDefault || loopback.pactl("set-default-source headset.monitor"));
    }
    bool unplugHeadset() {
        return sineModule && headsetModule && loopback.pactl("unload-module " + std::to_string(*sineModule)) &&
               loopback.pactl("unload-module " + std::to_string(*headsetModule));
    }

    void record() {
        world.defaults->remove("captureSystemAudio");  // on
        world.makeCaptureSource = [this] {
            used = std::make_shared<test::CountingCaptureSource>(MeetingCaptureSource::make(
                *world.defaults,
                [this] {
                    heard = std::make_shared<test::CountingCaptureSource>(
                        std::make_shared<PortAudioCaptureSource>(PortAudioCaptureSource::Input::microphoneOnly));
                    return heard;
                },
                [] { return std::make_shared<PulseMonitorCaptureSource>(); }));
            return used;
        };
        failed = std::make_unique<QSignalSpy>(world.engine.get(), &RecordingEngine::recordingFailed);
        recordPressed = Clock::now();
        world.engine->start(QStringLiteral("Call"));
        folder = world.engine->currentMeeting()->folderURL;
    }

    // Runs the meeting, its timers on the real clock, until `done` (or it failed).
    bool recordUntil(const std::function<bool()>& done) {
        return test::processEventsUntil(
            [&] {
                for (const double now = secondsSince(recordPressed); timed + 0.01 <= now; timed += 0.01) {
                    world.timers.advance(0.01);
                }
                return done() || failed->count() > 0;
            },
            std::chrono::seconds(120));
    }
    bool recordFor(double seconds) {
        const double until = secondsSince(recordPressed) + seconds;
        return recordUntil([&] { return secondsSince(recordPressed) >= until; });
    }
    std::string said() const { return world.engine->microphoneFailure().toStdString(); }
    // Seconds of sound the microphone has delivered.
    double heardSeconds() const { return heard ? double(heard->delivered.load()) / kRate : 0.0; }

    // Records `seconds` more, stops, and answers what was recorded: as long as the meeting, with
    // the other side once throughout.
    std::vector<float> recordThenStop(double seconds) {
        EXPECT_TRUE(recordFor(seconds));
        const double meeting = secondsSince(recordPressed);
        std::vector<float> recorded = stop();
        const double length = double(recorded.size()) / kRate;
        std::cout << "[ measure  ] meeting " << meeting << " s, recording " << length << " s\n";
        EXPECT_NEAR(length, meeting, 0.5) << "as long as the meeting";
        expectOtherSideOnce(recorded);
        return recorded;
    }

    std::vector<float> stop() {
        EXPECT_EQ(failed->count(), 0);
        world.engine->stop();
        EXPECT_TRUE(world.waitForFinalizing());
        std::vector<float> samples;
        AudioFileSamples::read(folder / "audio.m4a",
                               [&](const float* data, std::size_t count) { samples.insert(samples.end(), data, data + count); });
        return samples;
    }

    // The other side's level where its tone is on, over [from, to) seconds of the recording.
    std::vector<double> toneLevels(const std::vector<float>& recorded, double from, double to) const {
        const std::int64_t offset = test::bestOffset(test::envelope(recorded, kToneFrequency, kWindow, kHop), toneGate,
                                                     kWindow, kHop, std::int64_t(60 * kRate));
        std::vector<double> on;
        const auto end = std::min(recorded.size(), std::size_t(std::max(0.0, to) * kRate));
        for (std::size_t first = std::size_t(from * kRate); first + kWindow <= end; first += kWindow) {
            const std::int64_t centre = std::int64_t(first + kWindow / 2) + offset;
            if (toneGate.steady(centre, std::int64_t(kWindow)) && toneGate.on(centre)) {
                on.push_back(test::amplitudeAt(recorded, first, kWindow, kToneFrequency));
            }
        }
        return on;
    }

    // The headset's level in each 100 ms of the recording.
    static std::vector<double> headsetLevels(const std::vector<float>& recorded) {
        std::vector<double> levels;
        for (std::size_t first = 0; first + 4800 <= recorded.size(); first += 4800) {
            levels.push_back(test::amplitudeAt(recorded, first, 4800, kHeadsetFrequency));
        }
        return levels;
    }

    // The other side once, at its level, over the whole recording: never doubled by the
    // microphone recording the same output (a -14 dB tone where -20 dB was played, and the comb
    // of two copies a little apart).
    void expectOtherSideOnce(const std::vector<float>& recorded) const {
        const std::vector<double> on = toneLevels(recorded, 0.5, double(recorded.size()) / kRate);
        const auto doubled = std::count_if(on.begin(), on.end(), [](double level) { return level > 1.3 * kToneAmplitude; });
        std::cout << "[ measure  ] the other side at " << 20.0 * std::log10(median(on) / kToneAmplitude)
                  << " dB of its level; " << doubled << " of " << on.size() << " windows above +2.3 dB\n";
        EXPECT_NEAR(median(on), kToneAmplitude, 0.15 * kToneAmplitude) << "the other side at its level";
        EXPECT_LE(double(doubled), 0.01 * double(on.size())) << "the other side recorded twice";
    }
};

// The headset's source goes away mid-meeting with no other input (the server moves the
// microphone's recording to the output's monitor), then comes back: the other side is recorded
// once throughout, the microphone is silence while it is gone and is back at its time after,
// and the line saying it is gone is shown meanwhile and then cleared.
TEST_F(MicrophoneFollowRecordingTest, AHeadsetUnpluggedAndPluggedBackIsSilenceWhileGoneAndTheOtherSideIsRecordedOnce) {
    startServer();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(plugHeadset(true));
    record();
    // The headset is heard for 3 s before it is unplugged, however late its first sound comes (a
    // sanitizer's build on a busy machine opens the device seconds late).
    ASSERT_TRUE(recordUntil([&] { return heardSeconds() >= 3.0; })) << "the headset was heard for only " << heardSeconds() << " s";
    EXPECT_EQ(said(), "");

    const double unplugged = secondsSince(recordPressed);
    ASSERT_TRUE(unplugHeadset());
    EXPECT_TRUE(recordUntil([&] { return !said().empty(); }));
    const std::string gone = said();
    EXPECT_EQ(gone.rfind("The microphone \u201C", 0), 0u) << gone;
    EXPECT_NE(gone.find(" is gone"), std::string::npos) << gone;
    EXPECT_TRUE(recordFor(4.0));
    EXPECT_EQ(said(), gone) << "said for as long as it is gone";

    const double pluggedBack = secondsSince(recordPressed);
    ASSERT_TRUE(plugHeadset(false));
    EXPECT_TRUE(recordUntil([&] { return said().empty(); })) << "the line goes when the headset is back";
    const double lineGone = secondsSince(recordPressed);
    std::cout << "[ measure  ] unplugged at " << unplugged << " s, plugged back at " << pluggedBack
              << " s, line gone at " << lineGone << " s\n";
    const std::vector<float> recorded = recordThenStop(3.0);

    const std::vector<double> headset = headsetLevels(recorded);
    std::vector<double> before(headset.begin() + std::ptrdiff_t(unplugged * 10) - 22,
                               headset.begin() + std::ptrdiff_t(unplugged * 10) - 2);
    const double level = median(before);
    ASSERT_GT(level, 0.01) << "the headset is recorded before it is unplugged";
    // Where the headset is heard again: its first 100 ms at half its level after the unplugging.
    std::size_t back = std::size_t(unplugged * 10) + 3;
    for (; back < headset.size() && headset[back] < 0.5 * level; ++back) {
    }
    const double backAt = double(back) / 10.0;
    std::cout << "[ measure  ] headset " << 20.0 * std::log10(level) << " dBFS; heard again at " << backAt << " s\n";
    // (The 100 ms before it may hold its first moments.)
    for (std::size_t i = std::size_t(unplugged * 10) + 3; i + 1 < back; ++i) {
        EXPECT_LT(headset[i], 0.05 * level) << "silence while gone, at " << double(i) / 10.0 << " s";
    }
    EXPECT_GE(backAt, pluggedBack - 0.1) << "not before it was plugged back";
    EXPECT_LE(backAt, lineGone + 0.3) << "at its time: no later than the line went";
    std::vector<double> after(headset.begin() + std::ptrdiff_t(back), headset.end() - 2);
    EXPECT_NEAR(median(after), level, 0.15 * level) << "back at its level";
}

// At Record the only input is the output's monitor: no microphone is taken and the line says so;
// when a headset becomes the default input after Record, it is recorded from then on.
TEST_F(MicrophoneFollowRecordingTest, AHeadsetThatBecomesTheDefaultInputAfterRecordIsRecordedFromThenOn) {
    startServer();
    if (IsSkipped() || HasFatalFailure()) return;
    record();
    EXPECT_TRUE(recordUntil([&] { return !said().empty(); }));
    EXPECT_EQ(said().rfind("No microphone was found: ", 0), 0u) << said();
    ASSERT_TRUE(recordFor(3.0));

    const double plugged = secondsSince(recordPressed);
    ASSERT_TRUE(plugHeadset(true));
    EXPECT_TRUE(recordUntil([&] { return said().empty(); })) << "the line goes when the headset is recorded";
    const double lineGone = secondsSince(recordPressed);
    std::cout << "[ measure  ] headset plugged at " << plugged << " s, line gone at " << lineGone << " s\n";
    const std::vector<float> recorded = recordThenStop(3.0);

    const std::vector<double> headset = headsetLevels(recorded);
    const double level = median(std::vector<double>(headset.end() - 20, headset.end() - 2));
    ASSERT_GT(level, 0.01) << "the headset is recorded at the end";
    std::size_t from = 0;
    for (; from < headset.size() && headset[from] < 0.5 * level; ++from) {
    }
    const double fromAt = double(from) / 10.0;
    std::cout << "[ measure  ] headset " << 20.0 * std::log10(level) << " dBFS, recorded from " << fromAt << " s\n";
    EXPECT_GE(fromAt, plugged - 0.1) << "nothing of it before it was plugged";
    EXPECT_LE(fromAt, lineGone + 0.3) << "from then on";
    std::vector<double> after(headset.begin() + std::ptrdiff_t(from), headset.end() - 2);
    EXPECT_NEAR(median(after), level, 0.15 * level);
}

}  // namespace
}  // namespace tandro
