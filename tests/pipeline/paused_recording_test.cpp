#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_mixer.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/audio_recording/mixed_capture_source.h"
#include "platform/audio_recording/paused_spans.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/support/tone_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <numbers>
#include <utility>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;
using test::RecordingWorld;

constexpr double kRate = 48000.0;
constexpr std::size_t kPiece = 480;  // 10 ms, a step of the simulated clock
constexpr int kMarkedSeconds = 90;

// The other side of the call plays a tone whose pitch names the second of the
// meeting in which it was captured: 400 Hz in the first, 50 Hz higher in each next.
double markerFrequency(int second) {
    return 400.0 + 50.0 * second;
}

float marker(std::int64_t n) {
    const int second = int(n / std::int64_t(kRate));
    return 0.2f * float(std::sin(2.0 * std::numbers::pi * markerFrequency(second) * double(n) / kRate));
}

// The second of the meeting whose marker is loudest in the half second from `first`.
int markedSecond(const std::vector<float>& recorded, std::size_t first) {
    int loudest = -1;
    double level = 0.0;
    for (int second = 0; second < kMarkedSeconds; ++second) {
        const double amplitude = test::amplitudeAt(recorded, first, std::size_t(kRate / 2), markerFrequency(second));
        if (amplitude > level) {
            level = amplitude;
            loudest = second;
        }
    }
    return loudest;
}

std::vector<float> samplesOf(const fs::path& file) {
    std::vector<float> samples;
    AudioFileSamples::read(file, [&](const float* data, std::size_t count) { samples.insert(samples.end(), data, data + count); });
    return samples;
}

int step(double seconds) {
    return int(std::lround(seconds * 100.0));
}

// A meeting recorded through the mixed source on the simulated clock, as the
// application records one: the microphone delivers silence when the case says
// it delivers at all, and the computer's output plays the second markers. A
// microphone that delivers nothing has the mixer hold the other side's sound
// back (up to its 30 s backlog) and hand it on late, so what is handed over
// during a pause is not what was captured during it. Pause and Resume still cut
// the meeting's time: the recording holds every second before the pause and
// after the resume at its place, nothing of the pause, and is as long as the
// meeting less its pauses (with the mixer's hold-back of silence at its
// start); the stored length is that too. A bookmark and a quick note taken
// while the microphone is silent carry the meeting's elapsed time.
TEST(PausedRecordingTest, PauseAndResumeCutTheMeetingsTimeWhateverTheMicrophoneDoes) {
    struct Case {
        const char* name;
        std::function<bool(double)> delivers;  // whether the microphone delivers what it captures at t
        double pause, resume, stop;            // seconds of the meeting; a negative resume: stopped while paused
        double mark;                           // when a bookmark and a quick note are taken
        std::vector<std::pair<int, int>> kept; // the meeting's seconds [from, to) in the recording
    };
    const auto never = [](double) { return false; };
    const auto always = [](double) { return true; };
    const Case cases[] = {
        {"silent microphone, paused from 10 to 40 s, stopped at 60 s", never, 10, 40, 60, 45, {{0, 10}, {40, 60}}},
        {"silent microphone, paused after the other side's sound began to come late",
         never, 35, 41, 50, 45, {{0, 35}, {41, 50}}},
        {"silent microphone, stopped while paused", never, 15, -1, 20, 12, {{0, 15}}},
        {"a microphone that stalls from 8 to 30 s, paused from 20 to 26 s",
         [](double t) { return t < 8.0 || t >= 30.0; }, 20, 26, 40, 18, {{0, 20}, {26, 40}}},
        {"a working microphone, paused from 10 to 40 s", always, 10, 40, 60, 45, {{0, 10}, {40, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWorld world;
        auto microphone = std::make_shared<ManualCaptureSource>();
        auto monitor = std::make_shared<ManualCaptureSource>();
        world.makeCaptureSource = [&] {
            return std::make_shared<MixedCaptureSource>(microphone, monitor, AudioMixer::Settings{},
                                                        [&world] { return world.simulatedSeconds(); });
        };
        world.engine->start(QStringLiteral("Paused"));
        const QUuid id = world.engine->currentMeeting()->id;
        const fs::path folder = world.engine->currentMeeting()->folderURL;

        std::vector<float> other(kPiece);
        const std::vector<float> silence(kPiece, 0.0f);
        for (int at = 0; at < step(c.stop); ++at) {
            if (at == step(c.pause)) world.engine->pause();
            if (c.resume >= 0 && at == step(c.resume)) world.engine->resume();
            if (at == step(c.mark)) {
                world.engine->addBookmark(QString());
                world.engine->addQuickNote(QStringLiteral("said while the microphone is silent"));
            }
            const double t = double(at) / 100.0;
            for (std::size_t i = 0; i < kPiece; ++i) other[i] = marker(std::int64_t(at) * std::int64_t(kPiece) + std::int64_t(i));
            monitor->feed(other.data(), kPiece, t);
            if (c.delivers(t)) microphone->feed(silence.data(), kPiece, t);
            world.timers.advance(0.01);
        }
        world.engine->stop();
        ASSERT_TRUE(world.waitForFinalizing());
        const auto entry = world.libraryEntry(id);
        ASSERT_TRUE(entry);
        EXPECT_NE(entry->status, MeetingStatus::failed) << entry->failureReason.toStdString();

        PausedSpans pauses;
        pauses.pause(c.pause);
        if (c.resume >= 0) pauses.resume(c.resume);
        const double meeting = pauses.keptBetween(0.0, c.stop);
        const double heldBack = AudioMixer::Settings{}.targetDelay;  // silence ahead of Record
        const std::vector<float> recorded = samplesOf(folder / "audio.m4a");
        const double length = double(recorded.size()) / kRate;
        std::cout << "[ measure  ] " << c.name << ": " << length << " s of audio\n";
        EXPECT_NEAR(length, meeting + heldBack, 0.01) << "as long as the meeting less its pause";
        EXPECT_EQ(entry->durationSeconds, std::int64_t(meeting)) << "the stored length is the audio's";

        // Every second kept is at its place in the recording, in order.
        double place = heldBack;
        for (auto [from, to] : c.kept) {
            for (int second = from; second < to; ++second, place += 1.0) {
                EXPECT_EQ(markedSecond(recorded, std::size_t((place + 0.25) * kRate)), second)
                    << "at " << place << " s of the recording";
            }
        }
        EXPECT_NEAR(place, meeting + heldBack, 1e-9) << "the kept seconds fill the recording";

        const auto elapsed = std::int64_t(pauses.keptBetween(0.0, c.mark));
        ASSERT_EQ(entry->quickNotes.size(), 1);
        EXPECT_EQ(entry->quickNotes[0].timestampSeconds, elapsed);
        ASSERT_EQ(world.notes().size(), 1u);
        ASSERT_EQ(world.notes()[0].meeting.quickNotes.size(), 1);
        EXPECT_EQ(world.notes()[0].meeting.quickNotes[0].timestampSeconds, elapsed) << "the notes get it so";
        ASSERT_EQ(entry->bookmarks.size(), 1);
        EXPECT_EQ(entry->bookmarks[0].timestampSeconds, elapsed);
    }
}

}  // namespace
}  // namespace tandro
