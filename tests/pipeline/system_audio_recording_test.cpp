#include "pipeline/meeting_capture_source.h"
#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/mixed_capture_source.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/audio_recording/pulse_monitor_capture_source.h"
#include "platform/audio_recording/steady_seconds.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/support/counting_capture_source.h"
#include "tests/support/loopback_start.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tone_analysis.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <numbers>

namespace tandro {
namespace {

namespace fs = std::filesystem;
using test::GatePattern;
using test::RecordingWorld;

constexpr double kRate = 48000.0;
constexpr double kToneFrequency = 1000.0;
constexpr float kToneAmplitude = 0.063f;  // about -24 dBFS
constexpr double kVoiceFrequency = 130.0;
constexpr float kVoiceAmplitude = 0.25f;  // of the fundamental
constexpr std::size_t kWindow = 960;      // 20 ms
constexpr std::size_t kHop = 96;          // 2 ms
constexpr double kInStep = 0.1;           // seconds between the two sides that a listener would notice

// Speech-like input: a voiced sound (a 130 Hz fundamental and three
// harmonics) in syllables of irregular length, with pauses between them.
float voice(const GatePattern& syllables, std::int64_t n) {
    const float level = syllables.level(n);
    if (level == 0.0f) return 0.0f;
    const double t = double(n) / kRate;
    const double w = 2.0 * std::numbers::pi * kVoiceFrequency * t;
    return level * float(kVoiceAmplitude * std::sin(w) + 0.15 * std::sin(2 * w) + 0.1 * std::sin(3 * w) +
                         0.05 * std::sin(4 * w));
}

// What the other side says: a 1 kHz tone, switched on and off in a pattern of its own.
float tone(const GatePattern& gate, std::int64_t n) {
    return gate.level(n) * kToneAmplitude * float(std::sin(2.0 * std::numbers::pi * kToneFrequency * double(n) / kRate));
}

std::vector<float> samplesOf(const fs::path& file) {
    std::vector<float> samples;
    AudioFileSamples::read(file, [&](const float* data, std::size_t count) { samples.insert(samples.end(), data, data + count); });
    return samples;
}

using CountingSource = test::CountingCaptureSource;

// The loopback's time line so far, in samples, and a second more: a recording made on it begins
// no later. A sanitizer's slowdown stretches a test's meetings far along it, so the search for
// where a recording lies covers all of it, not a fixed stretch.
std::int64_t timeLineSoFar(const test::PulseLoopback& loopback) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loopback.epoch()).count();
    return std::int64_t((seconds + 1.0) * kRate);
}

class SystemAudioRecordingTest : public ::testing::Test {
protected:
    RecordingWorld world;
    // Long enough for a test of several meetings on one loopback, as long as its waits are
    // stretched (a pattern's end would leave its signal steadily on or off).
    GatePattern syllables{11, 120.0 * test::waitScale()};
    GatePattern toneGate{23, 300.0 * test::waitScale()};

    // Records `seconds` of a meeting through the real devices of the loopback
    // server, with the switch as the user left it; answers the merged audio.
    // Records until the microphone has delivered `seconds` (and the meeting's source as much),
    // however late the microphone starts on a busy machine: the other side is recorded from
    // Record on meanwhile. `voiceFrom`, when given, receives where the microphone's audio begins
    // in the recording, in seconds.
    std::vector<float> recordMeeting(double seconds, std::shared_ptr<CountingSource>& used, double* voiceFrom = nullptr) {
        countSources(used, microphone_);
        QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
        world.engine->start(QStringLiteral("Call"));
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        const auto wanted = std::int64_t(seconds * kRate);
        for (std::int64_t clock = 480; clock <= wanted || (microphone_ && microphone_->delivered < wanted); clock += 480) {
            EXPECT_TRUE(test::processEventsUntil([&] { return used->delivered >= clock || failed.count() > 0; },
                                                 std::chrono::seconds(30)));
            EXPECT_EQ(failed.count(), 0);
            if (failed.count() > 0 || used->delivered < clock) break;
            world.timers.advance(0.01);
        }
        world.engine->stop();
        EXPECT_TRUE(world.waitForFinalizing());
        std::vector<float> recorded = samplesOf(folder / "audio.m4a");
        if (voiceFrom && microphone_) *voiceFrom = microphoneFrom(recorded, *microphone_);
        return recorded;
    }

    // The meeting's sources are made as the switch says, `used` counting what
    // the meeting's source delivers and `microphone` what the microphone does.
    void countSources(std::shared_ptr<CountingSource>& used, std::shared_ptr<CountingSource>& microphone) {
        world.makeCaptureSource = [this, &used, &microphone] {
            // Beside the other side, only a microphone, as the application takes it.
            const auto input = MeetingCaptureSource::capturesSystemAudio(*world.defaults)
                                   ? PortAudioCaptureSource::Input::microphoneOnly
                                   : PortAudioCaptureSource::Input::any;
            used = std::make_shared<CountingSource>(MeetingCaptureSource::make(
                *world.defaults,
                [&microphone, input] {
                    microphone = std::make_shared<CountingSource>(std::make_shared<PortAudioCaptureSource>(input));
                    return microphone;
                },
                [] { return std::make_shared<PulseMonitorCaptureSource>(); }));
            return used;
        };
    }

    // Where the microphone's samples begin in `recorded`, in seconds: they run to its end.
    static double microphoneFrom(const std::vector<float>& recorded, const CountingSource& microphone) {
        return std::max(0.0, double(std::int64_t(recorded.size()) - microphone.delivered) / kRate);
    }

    // The microphone of the last recordMeeting; it lives as long as the test.
    std::shared_ptr<CountingSource> microphone_;

    // The offset of the recording on the loopback's time line, found from
    // the voice (recording sample k is loopback sample k + offset).
    std::int64_t voiceOffset(const std::vector<float>& recorded, const test::PulseLoopback& loopback) {
        return test::bestOffset(test::envelope(recorded, kVoiceFrequency, kWindow, kHop), syllables, kWindow, kHop,
                                timeLineSoFar(loopback));
    }

    // Amplitudes at `frequency` of the windows lying well inside segments of
    // `gate` (under `offset`), split into those where it is on and off; from
    // `from` seconds of the recording up to `to`.
    std::pair<std::vector<double>, std::vector<double>> levels(const std::vector<float>& recorded, double frequency,
                                                               const GatePattern& gate, std::int64_t offset,
                                                               double from = 1.0,
                                                               double to = std::numeric_limits<double>::infinity()) {
        std::pair<std::vector<double>, std::vector<double>> onOff;
        const std::size_t end = to * kRate < double(recorded.size()) ? std::size_t(to * kRate) : recorded.size();
        for (std::size_t first = std::size_t(from * kRate); first + kWindow <= end; first += kWindow) {
            const std::int64_t centre = std::int64_t(first + kWindow / 2) + offset;
            if (!gate.steady(centre, std::int64_t(kWindow))) continue;
            (gate.on(centre) ? onOff.first : onOff.second).push_back(test::amplitudeAt(recorded, first, kWindow, frequency));
        }
        return onOff;
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The other side of a call (a tone played to the default output) and the
// user's voice (on the microphone) both reach the meeting's audio, at their
// own levels and in time with each other; nothing clips. With the switch off
// the tone is not recorded at all.
TEST_F(SystemAudioRecordingTest, TheCallsOtherSideIsMixedInOnlyWhileTheSwitchIsOn) {
    test::PulseLoopback loopback([this](std::int64_t n) { return voice(syllables, n); }, true);
    loopback.clockTheMicrophoneByTheServer();  // both sides devices on the server's clock
    TANDRO_START_LOOPBACK(loopback);
    ASSERT_TRUE(loopback.play([this](std::int64_t n) { return tone(toneGate, n); }));

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        if (on) {
            world.defaults->remove("captureSystemAudio");  // on when never set
        } else {
            world.defaults->setBool("captureSystemAudio", false);
        }
        std::shared_ptr<CountingSource> used;
        double voiceFrom = 0.0;
        const std::vector<float> recorded = recordMeeting(8.0, used, &voiceFrom);
        ASSERT_GT(recorded.size(), std::size_t(6 * kRate));
        // Either way the mixed path keeps the meeting's time; alone, silence stands for the other side.
        auto* mixed = dynamic_cast<MixedCaptureSource*>(used->inner().get());
        EXPECT_NE(mixed, nullptr);
        if (mixed) {
            EXPECT_EQ(mixed->systemAudioFailure(), "");
        }
        EXPECT_EQ(loopback.playerFailure(), "");

        const std::int64_t voiceAt = voiceOffset(recorded, loopback);
        // From a second after the microphone's first samples: a microphone that starts late on a
        // busy machine leaves silence ahead of them, with the other side's sound of that time.
        const auto [voiceOn, voiceOff] = levels(recorded, kVoiceFrequency, syllables, voiceAt, voiceFrom + 1.0);
        EXPECT_NEAR(median(voiceOn), kVoiceAmplitude, 0.15 * kVoiceAmplitude) << "the voice at its level";
        EXPECT_LT(median(voiceOff), 0.1 * kVoiceAmplitude);

        if (on) {
            const auto toneEnvelope = test::envelope(recorded, kToneFrequency, kWindow, kHop);
            const std::int64_t toneAt = test::bestOffset(toneEnvelope, toneGate, kWindow, kHop, timeLineSoFar(loopback));
            const double lag = double(voiceAt - toneAt) / kRate;
            std::cout << "[ measure  ] the tone lags the voice by " << lag * 1000.0 << " ms in the recording\n";
            // The mixer pairs the two within 20 ms (its own tests, on simulated clocks); here the
            // players feeding the two devices may slip on a busy machine, so the bound is one a
            // listener would notice.
            EXPECT_LT(std::fabs(lag), kInStep) << "the two sides in time";
            const auto [toneOn, toneOff] = levels(recorded, kToneFrequency, toneGate, voiceAt);
            EXPECT_NEAR(median(toneOn), kToneAmplitude, 0.15 * kToneAmplitude) << "the tone at its level";
            EXPECT_LT(median(toneOff), 0.1 * kToneAmplitude);
            float peak = 0.0f;
            for (float sample : recorded) peak = std::max(peak, std::fabs(sample));
            EXPECT_LT(peak, 0.99f) << "no sample of the mix clipped";
        } else {
            // Where the tone would have been on: nothing at its frequency
            // beyond the leakage of the voice's edges and of the encoder.
            const auto toneWouldBeOn = levels(recorded, kToneFrequency, toneGate, voiceAt).first;
            std::cout << "[ measure  ] switch off: " << median(toneWouldBeOn) / kToneAmplitude
                      << " of the tone's level where it would be on\n";
            EXPECT_LT(median(toneWouldBeOn), 0.05 * kToneAmplitude) << "no tone";
        }
    }
}

// A sound server without any output has no monitor to record: the meeting
// records the microphone alone and does not fail, and the recording engine
// says why the other side is missing while it records (for the recording
// panel), and nothing once it has stopped.
TEST_F(SystemAudioRecordingTest, WithoutAMonitorTheMicrophoneIsRecordedAlone) {
    test::PulseLoopback loopback([this](std::int64_t n) { return voice(syllables, n); }, true, false);
    TANDRO_START_LOOPBACK(loopback);
    EXPECT_FALSE(MeetingCaptureSource::systemAudioAvailable());

    QStringList said;
    QObject::connect(world.engine.get(), &RecordingEngine::systemAudioFailureChanged,
                     [&] { said.append(world.engine->systemAudioFailure()); });
    std::shared_ptr<CountingSource> used;
    double voiceFrom = 0.0;
    const std::vector<float> recorded = recordMeeting(4.0, used, &voiceFrom);
    EXPECT_EQ(said, QStringList({QStringLiteral("The computer's sound cannot be recorded: the sound server offers no "
                                                "output to record."),
                                 QString()}));
    ASSERT_GT(recorded.size(), std::size_t(3 * kRate));
    auto* mixed = dynamic_cast<MixedCaptureSource*>(used->inner().get());
    ASSERT_NE(mixed, nullptr) << "the switch is on";
    EXPECT_EQ(mixed->systemAudioFailure(),
              "The computer's sound cannot be recorded: the sound server offers no output to record.");
    // From a second after the microphone's first samples, however late it started.
    const auto [voiceOn, voiceOff] = levels(recorded, kVoiceFrequency, syllables, voiceOffset(recorded, loopback), voiceFrom + 1.0);
    EXPECT_NEAR(median(voiceOn), kVoiceAmplitude, 0.15 * kVoiceAmplitude);
}

// A meeting started while the sound server has no output: once an output
// appears and its monitor opens, the engine (and with it the recording panel's
// line) stops saying the other side cannot be recorded, within a few seconds,
// and the output's sound reaches the recording.
TEST_F(SystemAudioRecordingTest, AnOutputThatAppearsMidMeetingIsRecordedAndTheFailureLineGoes) {
    test::PulseLoopback loopback([this](std::int64_t n) { return voice(syllables, n); }, true, false);
    TANDRO_START_LOOPBACK(loopback);
    std::shared_ptr<CountingSource> used;
    world.makeCaptureSource = [&] {
        used = std::make_shared<CountingSource>(MeetingCaptureSource::make(*world.defaults));
        return used;
    };
    world.engine->start(QStringLiteral("Call"));
    const auto recordUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        return test::processEventsUntil(
            [&] {
                world.timers.advance(0.01);
                return done();
            },
            limit);
    };
    ASSERT_TRUE(recordUntil([&] { return !world.engine->systemAudioFailure().isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(world.engine->systemAudioFailure(),
              QStringLiteral("The computer's sound cannot be recorded: the sound server offers no output to record."));

    ASSERT_TRUE(loopback.pactl("load-module module-null-sink sink_name=late_out"));
    ASSERT_TRUE(loopback.pactl("set-default-sink late_out"));
    const auto appeared = std::chrono::steady_clock::now();
    EXPECT_TRUE(recordUntil([&] { return world.engine->systemAudioFailure().isEmpty(); }, std::chrono::seconds(30)))
        << "the line about the other side follows what is recorded";
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - appeared).count();
    std::cout << "[ measure  ] the failure line went " << took << " s after the output appeared\n";
    EXPECT_LT(took, 5.0 * test::waitScale());
    auto* mixed = dynamic_cast<MixedCaptureSource*>(used->inner().get());
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->systemAudioFailure(), "");
    world.engine->stop();
    EXPECT_TRUE(world.waitForFinalizing());
}

// The microphone's device is suspended for two seconds in the middle of a
// meeting (a device that stalls), with and without the other side mixed in:
// the recording is as long as the meeting was, within 0.2 s (from Record on
// with the other side mixed in or not).
TEST_F(SystemAudioRecordingTest, AMicrophoneSuspendedMidMeetingLeavesTheRecordingAsLongAsTheMeeting) {
    test::PulseLoopback loopback([this](std::int64_t n) { return voice(syllables, n); }, true);
    loopback.clockTheMicrophoneByTheServer();
    TANDRO_START_LOOPBACK(loopback);
    ASSERT_TRUE(loopback.play([this](std::int64_t n) { return tone(toneGate, n); }));
    for (const bool mixed : {true, false}) {
        SCOPED_TRACE(mixed ? "the other side mixed in" : "the microphone alone");
        world.defaults->setBool("captureSystemAudio", mixed);
        std::shared_ptr<CountingSource> used;
        world.makeCaptureSource = [&] {
            used = std::make_shared<CountingSource>(MeetingCaptureSource::make(*world.defaults));
            return used;
        };
        using Clock = std::chrono::steady_clock;
        const auto recordFor = [&](double seconds) {
            const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            test::processEventsUntil(
                [&] {
                    world.timers.advance(0.01);
                    return Clock::now() >= until;
                },
                std::chrono::seconds(60));
        };
        const auto pressed = Clock::now();
        world.engine->start(QStringLiteral("Call"));
        const auto started = Clock::now();
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        ASSERT_TRUE(test::processEventsUntil([&] { return used->delivered > 0; }, std::chrono::seconds(30)));
        recordFor(3.0);
        ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 1"));
        recordFor(2.0);
        ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 0"));
        recordFor(3.0);
        const auto stopped = Clock::now();
        world.engine->stop();
        EXPECT_TRUE(world.waitForFinalizing());
        const std::vector<float> recorded = samplesOf(folder / "audio.m4a");
        const double length = double(recorded.size()) / kRate;
        // Mixed or alone, the meeting starts at Record, somewhere within the engine's start (the
        // microphone's first samples may come later).
        const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
        const double shortest = seconds(stopped - started);
        const double longest = seconds(stopped - pressed);
        std::cout << "[ measure  ] meeting " << shortest << " to " << longest << " s, recording " << length << " s\n";
        EXPECT_GT(length, shortest - 0.2) << "the recording keeps the meeting's time";
        EXPECT_LT(length, longest + 0.2) << "the recording keeps the meeting's time";
    }
}

// Pause and Resume while the microphone delivers nothing (suspended from
// Record, or stalling mid-meeting) and the other side plays its tone: the
// mixer holds the other side's sound back meanwhile and hands it on late, yet
// the recording leaves out what was played during the pause and keeps all
// before and after it at its place: the tone before the pause lines up with
// Record, the tone after it with Record plus the pause. The audio is as long
// as the meeting less its pause within 0.2 s, and the stored duration is its;
// stopped while paused, it keeps everything before the pause. A bookmark and a
// quick note taken while the microphone is silent carry the meeting's elapsed time.
TEST_F(SystemAudioRecordingTest, PauseLeavesOutThePausedStretchWhileTheMicrophoneIsSilent) {
    test::PulseLoopback loopback([this](std::int64_t n) { return voice(syllables, n); }, true);
    loopback.clockTheMicrophoneByTheServer();
    TANDRO_START_LOOPBACK(loopback);
    ASSERT_TRUE(loopback.play([this](std::int64_t n) { return tone(toneGate, n); }));
    world.captureClock = &steadySeconds;  // the devices' stamps
    struct Case {
        const char* name;
        double suspend;  // seconds into the meeting at which the microphone is suspended; negative: before Record
        double back;     // when it is resumed; negative: not before the stop
        double mark;     // a bookmark and a quick note
        double pause, resume, stop;  // a negative resume: stopped while paused
    };
    const Case cases[] = {
        {"suspended from Record", -1.0, -1.0, 4.5, 8.0, 14.0, 22.0},
        {"stalling mid-meeting", 3.0, 16.0, 6.5, 8.0, 12.0, 20.0},
        {"suspended from Record, stopped while paused", -1.0, -1.0, 4.5, 8.0, -1.0, 11.0},
    };
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.defaults->remove("captureSystemAudio");  // on
        std::shared_ptr<CountingSource> used, microphone;
        countSources(used, microphone);
        if (c.suspend < 0.0) {
            ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 1"));
        }
        QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
        const auto pressed = Clock::now();
        world.engine->start(QStringLiteral("Call"));
        const auto started = Clock::now();
        const QUuid id = world.engine->currentMeeting()->id;
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        double timed = 0.0;  // the engine's timers follow the real time
        const auto recordUntil = [&](const std::function<bool(double)>& done) {
            return test::processEventsUntil(
                [&] {
                    const double now = seconds(Clock::now() - started);
                    for (; timed + 0.01 <= now; timed += 0.01) world.timers.advance(0.01);
                    return done(timed);
                },
                std::chrono::seconds(120));
        };
        // Each step at its time, or as late as a microphone slow to open makes it.
        double shift = 0.0;
        const auto at = [&](double t) { EXPECT_TRUE(recordUntil([&](double now) { return now >= t + shift; })); };
        // Runs `action` at `t`; answers when, in seconds from the start, as the middle of its call.
        const auto timedAt = [&](double t, const std::function<void()>& action) {
            at(t);
            const auto before = Clock::now();
            action();
            return (seconds(before - started) + seconds(Clock::now() - started)) / 2.0;
        };
        if (c.suspend >= 0.0) {
            ASSERT_TRUE(recordUntil([&](double) { return microphone && microphone->delivered > 0; }));
            shift = timed;
            at(c.suspend);
            ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 1"));
        }
        const double marked = timedAt(c.mark, [&] {
            world.engine->addBookmark(QString());
            world.engine->addQuickNote(QStringLiteral("said while the microphone is silent"));
        });
        const double paused = timedAt(c.pause, [&] { world.engine->pause(); });
        double resumed = -1.0;
        if (c.resume >= 0.0) {
            resumed = timedAt(c.resume, [&] { world.engine->resume(); });
            if (c.back >= 0.0) {
                at(c.back);
                ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 0"));
            }
        }
        at(c.stop);
        const double elapsed = world.engine->elapsedSeconds();
        const auto stopped = Clock::now();
        world.engine->stop();
        ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 0"));
        EXPECT_TRUE(world.waitForFinalizing());
        EXPECT_EQ(failed.count(), 0);
        const auto entry = world.libraryEntry(id);
        ASSERT_TRUE(entry);

        const std::vector<float> recorded = samplesOf(folder / "audio.m4a");
        const double heldBack = AudioMixer::Settings{}.targetDelay;  // silence ahead of Record
        const double length = double(recorded.size()) / kRate - heldBack;
        const double pauseLength = (resumed >= 0.0 ? resumed : seconds(stopped - started)) - paused;
        const double shortest = seconds(stopped - started) - pauseLength;
        const double longest = seconds(stopped - pressed) - pauseLength;
        std::cout << "[ measure  ] meeting " << shortest << " to " << longest << " s less a pause of " << pauseLength
                  << " s, recording " << length << " s, elapsed " << elapsed << " s\n";
        EXPECT_GT(length, shortest - 0.2) << "the recording keeps the meeting's time less the pause";
        EXPECT_LT(length, longest + 0.2) << "the recording keeps the meeting's time less the pause";
        EXPECT_NEAR(length, elapsed, 0.2) << "as long as the meeting's elapsed time";
        EXPECT_GE(entry->durationSeconds, std::int64_t(elapsed)) << "the stored duration is the audio's";
        EXPECT_LE(entry->durationSeconds, std::int64_t(elapsed + 0.1)) << "the stored duration is the audio's";

        // Before the pause, the tone from Record on; after it, the tone from the resume on, the
        // pause's stretch left out.
        const double cut = heldBack + paused;  // where the pause is in the recording
        const std::vector<float> before(recorded.begin(), recorded.begin() + std::ptrdiff_t((cut - 0.1) * kRate));
        const std::int64_t toneAt =
            test::bestOffset(test::envelope(before, kToneFrequency, kWindow, kHop), toneGate, kWindow, kHop,
                             timeLineSoFar(loopback));
        const double pressedAt = seconds(pressed - loopback.epoch());
        const double startedAt = seconds(started - loopback.epoch());
        EXPECT_GT(double(toneAt) / kRate + heldBack, pressedAt - kInStep) << "the other side from Record on";
        EXPECT_LT(double(toneAt) / kRate + heldBack, startedAt + kInStep) << "the other side from Record on";
        const auto [toneOn, toneOff] = levels(recorded, kToneFrequency, toneGate, toneAt, 0.2, cut - 0.1);
        EXPECT_GT(toneOn.size(), 10u);
        EXPECT_NEAR(median(toneOn), kToneAmplitude, 0.15 * kToneAmplitude) << "the tone before the pause";
        EXPECT_LT(median(toneOff), 0.1 * kToneAmplitude);
        if (resumed >= 0.0) {
            // The meeting began within the engine's start, so the pause may lie that much later.
            const double uncut = cut + seconds(started - pressed) + 0.1;
            const auto from = std::int64_t(uncut * kRate);
            const std::vector<float> after(recorded.begin() + from, recorded.end());
            const std::int64_t afterAt =
                test::bestOffset(test::envelope(after, kToneFrequency, kWindow, kHop), toneGate, kWindow, kHop,
                                 timeLineSoFar(loopback)) - from;
            const double shifted = double(afterAt - toneAt) / kRate;
            std::cout << "[ measure  ] after the resume the tone is " << shifted << " s later, the pause "
                      << pauseLength << " s\n";
            EXPECT_NEAR(shifted, pauseLength, kInStep) << "the tone of the pause left out";
            const auto [afterOn, afterOff] = levels(recorded, kToneFrequency, toneGate, afterAt, uncut);
            EXPECT_GT(afterOn.size(), 10u);
            EXPECT_NEAR(median(afterOn), kToneAmplitude, 0.15 * kToneAmplitude) << "the tone after the pause";
            EXPECT_LT(median(afterOff), 0.1 * kToneAmplitude);
        }

        // The meeting began within the engine's start.
        const auto earliest = std::int64_t(marked);
        const auto latest = std::int64_t(marked + seconds(started - pressed));
        std::cout << "[ measure  ] marked " << marked << " s into the meeting\n";
        ASSERT_EQ(entry->bookmarks.size(), 1);
        ASSERT_EQ(entry->quickNotes.size(), 1);
        for (const std::int64_t stamped : {entry->bookmarks[0].timestampSeconds, entry->quickNotes[0].timestampSeconds}) {
            EXPECT_GE(stamped, earliest) << "the meeting's elapsed time";
            EXPECT_LE(stamped, latest) << "the meeting's elapsed time";
        }
        ASSERT_FALSE(world.notes().empty());
        EXPECT_EQ(world.notes().back().meeting.quickNotes.value(0).timestampSeconds, entry->quickNotes[0].timestampSeconds);
    }
}

// The microphone's device is suspended before Record (a headset still
// switching profile, a sound-server source left suspended) while the other
// side plays its tone, and is left so for 12 s, or resumed 10 s in and then
// recorded until it has delivered 5 s. The recording holds the other side's
// tone from Record on, the voice from its return on at its time against the
// tone, and is as long as the meeting, within 0.1 s.
TEST_F(SystemAudioRecordingTest, AMicrophoneSilentFromRecordOnLeavesTheOtherSideFromRecordOn) {
    test::PulseLoopback loopback([this](std::int64_t n) { return voice(syllables, n); }, true);
    loopback.clockTheMicrophoneByTheServer();
    TANDRO_START_LOOPBACK(loopback);
    ASSERT_TRUE(loopback.play([this](std::int64_t n) { return tone(toneGate, n); }));
    struct Case {
        const char* name;
        double back;  // seconds into the meeting at which the microphone is resumed; negative: never
    };
    const Case cases[] = {
        {"never back", -1.0},
        {"back 10 s in", 10.0},
    };
    constexpr double kNeverFor = 12.0;
    constexpr double kVoiceFor = 5.0;
    using Clock = std::chrono::steady_clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.defaults->remove("captureSystemAudio");  // on
        std::shared_ptr<CountingSource> used, microphone;
        countSources(used, microphone);
        ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 1"));
        QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
        // Record is pressed somewhere within the engine's start, Stop as the stop is called.
        const auto pressed = Clock::now();
        world.engine->start(QStringLiteral("Call"));
        const auto started = Clock::now();
        double timed = 0.0;  // the engine's timers follow the real time
        const auto recordUntil = [&](const std::function<bool(double)>& done) {
            return test::processEventsUntil(
                [&] {
                    const double now = std::chrono::duration<double>(Clock::now() - started).count();
                    for (; timed + 0.01 <= now; timed += 0.01) world.timers.advance(0.01);
                    return done(now);
                },
                std::chrono::seconds(120));
        };
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        if (c.back < 0.0) {
            recordUntil([&](double now) { return now >= kNeverFor; });
            EXPECT_EQ(microphone->delivered, 0) << "the microphone suspended all along";
        } else {
            recordUntil([&](double now) { return now >= c.back; });
            ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 0"));
            // However long the sound server takes to deliver again on a busy machine.
            EXPECT_TRUE(recordUntil([&](double) { return microphone->delivered >= std::int64_t(kVoiceFor * kRate); }));
        }
        const auto stopped = Clock::now();
        world.engine->stop();
        ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 0"));
        EXPECT_TRUE(world.waitForFinalizing());
        EXPECT_EQ(failed.count(), 0);
        const std::vector<float> recorded = samplesOf(folder / "audio.m4a");
        const double length = double(recorded.size()) / kRate;
        const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
        // Ahead of Record, the silence of the microphone's hold-back (which pairs it with the other side).
        const double heldBack = AudioMixer::Settings{}.targetDelay;
        std::cout << "[ measure  ] meeting " << seconds(stopped - started) << " to " << seconds(stopped - pressed)
                  << " s, recording " << length << " s\n";
        EXPECT_GT(length - heldBack, seconds(stopped - started) - 0.1) << "the recording keeps the meeting's time";
        EXPECT_LT(length - heldBack, seconds(stopped - pressed) + 0.1) << "the recording keeps the meeting's time";

        // The tone that the loopback played when Record was pressed is at the recording's start.
        const auto toneEnvelope = test::envelope(recorded, kToneFrequency, kWindow, kHop);
        const std::int64_t toneAt = test::bestOffset(toneEnvelope, toneGate, kWindow, kHop, timeLineSoFar(loopback));
        const double pressedAt = seconds(pressed - loopback.epoch());
        const double startedAt = seconds(started - loopback.epoch());
        std::cout << "[ measure  ] the recording starts " << double(toneAt) / kRate + heldBack - pressedAt
                  << " s after Record was pressed (" << startedAt - pressedAt << " s before the start returned)\n";
        EXPECT_GT(double(toneAt) / kRate + heldBack, pressedAt - kInStep) << "the other side from Record on";
        EXPECT_LT(double(toneAt) / kRate + heldBack, startedAt + kInStep) << "the other side from Record on";
        const double firstPart = c.back >= 0.0 ? c.back : kNeverFor;
        const auto [toneOn, toneOff] = levels(recorded, kToneFrequency, toneGate, toneAt, 0.2, firstPart);
        EXPECT_GT(toneOn.size(), 10u);
        EXPECT_NEAR(median(toneOn), kToneAmplitude, 0.15 * kToneAmplitude) << "the tone while the microphone is silent";
        EXPECT_LT(median(toneOff), 0.1 * kToneAmplitude);
        const auto [voiceBefore, unused] = levels(recorded, kVoiceFrequency, syllables, toneAt, 0.2, firstPart);
        EXPECT_LT(median(voiceBefore), 0.1 * kVoiceAmplitude) << "nothing of the microphone while it is suspended";
        if (c.back >= 0.0) {
            // The voice from its return on, paired with the tone of its time. The sound server
            // may take a while to deliver again on a busy machine: the voice returns where the
            // microphone's samples begin in the recording.
            const double back = std::max(c.back, microphoneFrom(recorded, *microphone));
            const auto returned = std::int64_t((back + 1.0) * kRate);
            const std::vector<float> after(recorded.begin() + returned, recorded.end());
            const std::int64_t voiceAt = voiceOffset(after, loopback) - returned;
            const double lag = double(voiceAt - toneAt) / kRate;
            std::cout << "[ measure  ] the tone lags the voice by " << lag * 1000.0 << " ms after its return\n";
            EXPECT_LT(std::fabs(lag), kInStep) << "the voice at its time";
            const auto [voiceOn, voiceOff] = levels(recorded, kVoiceFrequency, syllables, voiceAt, back + 1.0);
            EXPECT_NEAR(median(voiceOn), kVoiceAmplitude, 0.15 * kVoiceAmplitude);
        }
    }
}

// A meeting recorded from the microphone alone ("Capture system audio" off),
// its device suspended before Record and left so for 12 s, or resumed 10 s in
// and recorded until it has delivered 5 s: the recording starts at Record all
// the same, as long as the meeting within 0.1 s, with silence where the
// microphone delivered nothing (said in the log as for a mixed recording) and
// the voice from its return on at its time; the other side's sound is not in
// it. A meeting in which nothing at all came keeps silence of its length as
// its audio, so no launch finds it unfinished again.
TEST_F(SystemAudioRecordingTest, AMicrophoneRecordedAloneKeepsTheMeetingsTimeFromRecordOn) {
    test::PulseLoopback loopback([this](std::int64_t n) { return voice(syllables, n); }, true);
    loopback.clockTheMicrophoneByTheServer();
    TANDRO_START_LOOPBACK(loopback);
    ASSERT_TRUE(loopback.play([this](std::int64_t n) { return tone(toneGate, n); }));
    struct Case {
        const char* name;
        double back;  // seconds into the meeting at which the microphone is resumed; negative: never
    };
    const Case cases[] = {
        {"never back", -1.0},
        {"back 10 s in", 10.0},
    };
    constexpr double kNeverFor = 12.0;
    constexpr double kVoiceFor = 5.0;
    using Clock = std::chrono::steady_clock;
    world.defaults->setBool("captureSystemAudio", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CountingSource> used, microphone;
        countSources(used, microphone);
        ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 1"));
        QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
        testing::internal::CaptureStdout();
        const auto pressed = Clock::now();
        world.engine->start(QStringLiteral("Dictated"));
        const auto started = Clock::now();
        double timed = 0.0;  // the engine's timers follow the real time
        const auto recordUntil = [&](const std::function<bool(double)>& done) {
            return test::processEventsUntil(
                [&] {
                    const double now = std::chrono::duration<double>(Clock::now() - started).count();
                    for (; timed + 0.01 <= now; timed += 0.01) world.timers.advance(0.01);
                    return done(now);
                },
                std::chrono::seconds(120));
        };
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        if (c.back < 0.0) {
            recordUntil([&](double now) { return now >= kNeverFor; });
            EXPECT_EQ(microphone->delivered, 0) << "the microphone suspended all along";
        } else {
            recordUntil([&](double now) { return now >= c.back; });
            ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 0"));
            EXPECT_TRUE(recordUntil([&](double) { return microphone->delivered >= std::int64_t(kVoiceFor * kRate); }));
        }
        const auto stopped = Clock::now();
        world.engine->stop();
        ASSERT_TRUE(loopback.pactl("suspend-sink loopback_voice 0"));
        EXPECT_TRUE(world.waitForFinalizing());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(failed.count(), 0);
        EXPECT_NE(log.find("[Recording] The microphone delivered nothing for "), std::string::npos) << log;
        EXPECT_NE(log.find(" s; the recording keeps silence of that length in its place.\n"), std::string::npos) << log;

        const std::vector<float> recorded = samplesOf(folder / "audio.m4a");
        const double length = double(recorded.size()) / kRate;
        const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
        const double heldBack = AudioMixer::Settings{}.targetDelay;
        std::cout << "[ measure  ] meeting " << seconds(stopped - started) << " to " << seconds(stopped - pressed)
                  << " s, recording " << length << " s\n";
        EXPECT_GT(length - heldBack, seconds(stopped - started) - 0.1) << "the recording keeps the meeting's time";
        EXPECT_LT(length - heldBack, seconds(stopped - pressed) + 0.1) << "the recording keeps the meeting's time";
        const double firstPart = c.back >= 0.0 ? c.back : kNeverFor;
        float peak = 0.0f;
        for (std::size_t i = 0; i < std::min(recorded.size(), std::size_t(firstPart * kRate)); ++i) {
            peak = std::max(peak, std::fabs(recorded[i]));
        }
        EXPECT_LT(peak, 0.01f) << "silence while the microphone delivers nothing, and no other side";

        if (c.back < 0.0) {
            // Finished: its audio is there and no chunk is left for a launch to find.
            EXPECT_EQ(world.engine->recoverInterruptedRecordings(), 0);
            world.makeEngine();  // as at the next launch
            EXPECT_EQ(world.engine->recoverInterruptedRecordings(), 0);
            continue;
        }
        // The voice from its return on, at its time on the loopback's time line: the recording's
        // first sample is the moment of Record (less the hold-back).
        const double back = std::max(c.back, microphoneFrom(recorded, *microphone));
        const auto returned = std::int64_t((back + 1.0) * kRate);
        const std::vector<float> after(recorded.begin() + returned, recorded.end());
        const std::int64_t voiceAt = voiceOffset(after, loopback) - returned;
        const double recordingStart = double(voiceAt) / kRate + heldBack;
        const double pressedAt = seconds(pressed - loopback.epoch());
        const double startedAt = seconds(started - loopback.epoch());
        std::cout << "[ measure  ] the voice is placed as if the recording started "
                  << recordingStart - pressedAt << " s after Record was pressed\n";
        EXPECT_GT(recordingStart, pressedAt - kInStep) << "the voice at its time";
        EXPECT_LT(recordingStart, startedAt + kInStep) << "the voice at its time";
        const auto [voiceOn, voiceOff] = levels(recorded, kVoiceFrequency, syllables, voiceAt, back + 1.0);
        EXPECT_NEAR(median(voiceOn), kVoiceAmplitude, 0.15 * kVoiceAmplitude);
        EXPECT_LT(median(voiceOff), 0.1 * kVoiceAmplitude);
    }
}

// A default input the sound server does not have (PULSE_SOURCE names none)
// while its output can be recorded: the meeting records the other side from
// Record on, at its level and as long as the meeting, and says in one line
// which microphone could not be opened and why, in plain words.
TEST_F(SystemAudioRecordingTest, AMicrophoneThatCannotBeOpenedLeavesTheOtherSideRecorded) {
    test::PulseLoopback loopback([](std::int64_t) { return 0.0f; }, true);
    TANDRO_START_LOOPBACK(loopback);
    ASSERT_TRUE(loopback.play([this](std::int64_t n) { return tone(toneGate, n); }));
    const test::ScopedEnv missing("PULSE_SOURCE", "nonexistent_microphone");
    world.defaults->remove("captureSystemAudio");  // on
    world.captureClock = &steadySeconds;  // the devices' stamps: the meeting's time is on their clock
    std::shared_ptr<CountingSource> used, microphone;
    countSources(used, microphone);
    QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
    using Clock = std::chrono::steady_clock;
    world.engine->start(QStringLiteral("Webinar"));
    const auto started = Clock::now();
    const fs::path folder = world.engine->currentMeeting()->folderURL;
    double timed = 0.0;
    const auto recordUntil = [&](const std::function<bool()>& done) {
        return test::processEventsUntil(
            [&] {
                const double now = std::chrono::duration<double>(Clock::now() - started).count();
                for (; timed + 0.01 <= now; timed += 0.01) world.timers.advance(0.01);
                return done() || failed.count() > 0;
            },
            std::chrono::seconds(120));
    };
    const QString expected = QString::fromUtf8(
        "Could not open the microphone \u201Cnonexistent_microphone\u201D: the sound server has no input of that name.");
    EXPECT_TRUE(recordUntil([&] { return !world.engine->microphoneFailure().isEmpty(); }));
    EXPECT_EQ(world.engine->microphoneFailure(), expected);
    EXPECT_TRUE(world.engine->systemAudioFailure().isEmpty());
    // The other side reaches the recording as it plays, not held back for the microphone.
    EXPECT_TRUE(recordUntil([&] { return used->delivered >= std::int64_t(8.0 * kRate); }));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(world.engine->state(), RecordingState::recording);
    // The meeting's time from the engine's own start (however long the start took on a busy
    // machine) up to the stop, which ends it somewhere within its call.
    const double meetingBefore = world.engine->elapsedSeconds();
    const auto stopping = Clock::now();
    world.engine->stop();
    const double meetingAfter = meetingBefore + std::chrono::duration<double>(Clock::now() - stopping).count();
    EXPECT_TRUE(world.engine->microphoneFailure().isEmpty()) << "said only while recording";
    EXPECT_TRUE(world.waitForFinalizing());

    const std::vector<float> recorded = samplesOf(folder / "audio.m4a");
    // Ahead of the start, the silence of the hold-back that pairs the microphone with the other side.
    const double length = double(recorded.size()) / kRate - AudioMixer::Settings{}.targetDelay;
    std::cout << "[ measure  ] meeting " << meetingBefore << " to " << meetingAfter << " s, recording " << length
              << " s\n";
    // Short by at most the other side's last moments, still on their way at the stop.
    EXPECT_GT(length, meetingBefore - 0.5) << "as long as the meeting";
    EXPECT_LT(length, meetingAfter + 0.1) << "as long as the meeting";
    const std::int64_t toneAt = test::bestOffset(test::envelope(recorded, kToneFrequency, kWindow, kHop), toneGate,
                                                 kWindow, kHop, timeLineSoFar(loopback));
    const auto [toneOn, toneOff] = levels(recorded, kToneFrequency, toneGate, toneAt, 0.5);
    EXPECT_NEAR(median(toneOn), kToneAmplitude, 0.15 * kToneAmplitude) << "the other side at its level";
    EXPECT_LT(median(toneOff), 0.1 * kToneAmplitude);
}

// Where the sound server's default input is the monitor of the output being
// recorded as the other side (as PulseAudio makes it when there is no
// microphone), that monitor is not taken as the microphone: the other side is
// recorded once, at its level, and the recording says no microphone was found.
TEST_F(SystemAudioRecordingTest, WithTheOutputsMonitorAsTheDefaultInputTheOtherSideIsRecordedOnce) {
    test::PulseLoopback loopback([](std::int64_t) { return 0.0f; }, true);
    TANDRO_START_LOOPBACK(loopback);
    ASSERT_TRUE(loopback.pactl("set-default-source loopback_out.monitor"));
    ASSERT_TRUE(loopback.play([this](std::int64_t n) { return tone(toneGate, n); }));
    world.defaults->remove("captureSystemAudio");  // on
    std::shared_ptr<CountingSource> used, microphone;
    countSources(used, microphone);
    QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    world.engine->start(QStringLiteral("Webinar"));
    const fs::path folder = world.engine->currentMeeting()->folderURL;
    double timed = 0.0;
    const auto recordUntil = [&](const std::function<bool()>& done) {
        return test::processEventsUntil(
            [&] {
                const double now = std::chrono::duration<double>(Clock::now() - started).count();
                for (; timed + 0.01 <= now; timed += 0.01) world.timers.advance(0.01);
                return done() || failed.count() > 0;
            },
            std::chrono::seconds(120));
    };
    EXPECT_TRUE(recordUntil([&] { return !world.engine->microphoneFailure().isEmpty(); }));
    const QString said = world.engine->microphoneFailure();
    EXPECT_TRUE(said.startsWith(QStringLiteral("No microphone was found: "))) << said.toStdString();
    EXPECT_TRUE(recordUntil([&] { return used->delivered >= std::int64_t(8.0 * kRate); }));
    EXPECT_EQ(failed.count(), 0);
    world.engine->stop();
    EXPECT_TRUE(world.waitForFinalizing());
    EXPECT_EQ(microphone->delivered, 0) << "the output's monitor is not taken as the microphone";

    const std::vector<float> recorded = samplesOf(folder / "audio.m4a");
    const std::int64_t toneAt = test::bestOffset(test::envelope(recorded, kToneFrequency, kWindow, kHop), toneGate,
                                                 kWindow, kHop, timeLineSoFar(loopback));
    const auto [toneOn, toneOff] = levels(recorded, kToneFrequency, toneGate, toneAt, 0.5);
    std::cout << "[ measure  ] the other side at " << 20.0 * std::log10(median(toneOn) / kToneAmplitude)
              << " dB of its level\n";
    EXPECT_NEAR(median(toneOn), kToneAmplitude, 0.15 * kToneAmplitude) << "the other side once, at its level";
    EXPECT_LT(median(toneOff), 0.1 * kToneAmplitude);
}

}  // namespace
}  // namespace tandro
