#include "platform/audio_recording/audio_file_info.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "tests/support/loopback_start.h"
#include "tests/support/scripted_capture_device.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <cmath>
#include <numbers>
#include <vector>

namespace tandro {
namespace {

constexpr int kRate = 48000;

std::vector<float> tone(double seconds, float amplitude = 0.5f, double frequency = 440.0) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * double(i) / kRate));
    }
    return samples;
}

// Feeds in 10 ms pieces, the way the microphone delivers.
void feedInPieces(ManualCaptureSource& source, const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 480) {
        source.feed(samples.data() + at, std::min<std::size_t>(480, samples.size() - at));
    }
}

constexpr double kOneFrame = 1024.0 / kRate;  // an AAC frame, the encoder's granularity

class AudioRecorderTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<ManualCaptureSource> source = std::make_shared<ManualCaptureSource>();
};

TEST_F(AudioRecorderTest, WritesAacM4aThatIsCompleteWhenStopReturns) {
    AudioRecorder recorder(dir / "chunk_0.m4a", AudioRecorderSettings{}, source);
    ASSERT_TRUE(recorder.record());
    feedInPieces(*source, tone(1.5));
    EXPECT_DOUBLE_EQ(recorder.currentTime(), 1.5);
    recorder.stop();

    const AudioFileInfo info = AudioFileInfo::decode(dir / "chunk_0.m4a");
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.codecName, "aac");
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_NEAR(info.decodedSeconds(), 1.5, kOneFrame);
    EXPECT_GT(info.peak, 0.4);  // the tone survived encoding
    EXPECT_LT(info.peak, 0.7);
    EXPECT_TRUE(recorder.lastError().empty());
}

// Pauses cut by capture time, not by arrival: the sound captured inside a
// pause is left out whenever it comes, the sound captured before it is written
// however late it comes, and the file goes on without a gap. Each case feeds
// 10 ms pieces of a tone captured from `from` to `to` (seconds) at its step.
TEST_F(AudioRecorderTest, PausesLeaveOutTheSoundCapturedWhilePausedWheneverItArrives) {
    enum class Kind { feed, pause, resume, stop };
    struct Step {
        Kind kind;
        double from = 0.0;  // feed: the capture times fed; pause, resume: the capture time
        double to = 0.0;
    };
    const auto feed = [](double from, double to) { return Step{Kind::feed, from, to}; };
    const auto pause = [](double at) { return Step{Kind::pause, at}; };
    const auto resume = [](double at) { return Step{Kind::resume, at}; };
    const Step stop{Kind::stop};
    struct Case {
        const char* name;
        PausedSpans earlier;  // pauses of the recording before this file
        std::vector<Step> steps;
        double written;
    };
    PausedSpans tenToThirty;
    tenToThirty.pause(10.0);
    tenToThirty.resume(30.0);
    const Case cases[] = {
        {"the sound comes as it is captured", {}, {feed(0, 1), pause(1), feed(1, 3), resume(3), feed(3, 3.5), stop}, 1.5},
        {"the sound comes late, across the pause and after it",
         {},
         {pause(1), feed(0, 1.5), resume(3), feed(1.5, 3.5), stop},
         1.5},
        {"a pause and its end inside one piece", {}, {pause(0.005), resume(0.0075), feed(0, 0.02), stop}, 0.0175},
        {"stopped while paused, the sound before the pause still coming", {}, {pause(1), feed(0, 2), stop}, 1.0},
        {"a pause of the recording before this file", tenToThirty, {feed(8, 32), stop}, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir / (std::string(c.name) + ".m4a");
        AudioRecorder recorder(file, AudioRecorderSettings{}, source, c.earlier);
        ASSERT_TRUE(recorder.record());
        std::vector<float> piece = tone(0.01);
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Kind::feed:
                for (double at = step.from; at < step.to - 1e-9; at += 0.01) source->feed(piece.data(), piece.size(), at);
                break;
            case Kind::pause:
                recorder.pause(step.from);
                EXPECT_FALSE(recorder.isRecording());
                break;
            case Kind::resume:
                recorder.resume(step.from);
                EXPECT_TRUE(recorder.isRecording());
                break;
            case Kind::stop:
                recorder.stop();
                break;
            }
        }
        EXPECT_NEAR(recorder.currentTime(), c.written, 0.5 / kRate);
        EXPECT_NEAR(AudioFileInfo::decode(file).decodedSeconds(), c.written, kOneFrame);
        EXPECT_FALSE(recorder.record()) << "a stopped recorder does not start again";
    }
}

TEST_F(AudioRecorderTest, StoppedWithoutInputLeavesAReadableEmptyFile) {
    AudioRecorder recorder(dir / "chunk_0.m4a", AudioRecorderSettings{}, source);
    recorder.stop();
    AudioFileInfo info;
    EXPECT_NO_THROW(info = AudioFileInfo::decode(dir / "chunk_0.m4a"));
    EXPECT_EQ(info.decodedSamples, 0);
}

TEST_F(AudioRecorderTest, AFollowingRecorderTakesOverTheRunningSource) {
    AudioRecorder first(dir / "chunk_0.m4a", AudioRecorderSettings{}, source);
    ASSERT_TRUE(first.record());
    feedInPieces(*source, tone(0.5));
    first.stop();
    AudioRecorder second(dir / "chunk_1.m4a", AudioRecorderSettings{}, source);
    ASSERT_TRUE(second.record());
    feedInPieces(*source, tone(0.75));
    second.stop();

    EXPECT_EQ(source->startCount(), 1) << "the microphone stays open across files";
    EXPECT_DOUBLE_EQ(first.currentTime(), 0.5);
    EXPECT_DOUBLE_EQ(second.currentTime(), 0.75);
}

TEST_F(AudioRecorderTest, FailuresAreReportedNotHidden) {
    EXPECT_THROW(AudioRecorder(dir / "missing" / "chunk_0.m4a", AudioRecorderSettings{}, source), AudioRecorderError);

    AudioRecorderSettings stereo;
    stereo.numberOfChannels = 2;
    EXPECT_THROW(AudioRecorder(dir / "chunk_0.m4a", stereo, source), AudioRecorderError);

    source->failNextStart("Could not start recording from the microphone: device busy.");
    AudioRecorder recorder(dir / "chunk_1.m4a", AudioRecorderSettings{}, source);
    EXPECT_FALSE(recorder.record());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.lastError(), "Could not start recording from the microphone: device busy.");
}

// The file leads to /dev/full, where every write finds no space: the first
// half-second fragment fails, the handler hears of it once and at once (not when
// the file is finished), and the system's error is kept. A missing folder gives
// its error when the recorder is made.
TEST_F(AudioRecorderTest, AWriteThatFailsIsReportedOnceWithTheSystemsError) {
    try {
        AudioRecorder(dir / "missing" / "chunk_0.m4a", AudioRecorderSettings{}, source);
        ADD_FAILURE() << "made a file in a missing folder";
    } catch (const AudioRecorderError& failure) {
        EXPECT_EQ(failure.code(), std::error_code(ENOENT, std::generic_category()));
    }

    std::filesystem::create_symlink("/dev/full", dir / "chunk_0.m4a");
    AudioRecorder recorder(dir / "chunk_0.m4a", AudioRecorderSettings{}, source);
    std::vector<double> heardAt;  // recorded seconds when the handler was called
    recorder.setWriteFailureHandler([&] { heardAt.push_back(recorder.currentTime()); });
    ASSERT_TRUE(recorder.record());
    EXPECT_FALSE(recorder.writeError());
    feedInPieces(*source, tone(2.0));
    ASSERT_EQ(heardAt.size(), 1u);
    EXPECT_LE(heardAt[0], 1.0) << "seen with the first fragment";
    EXPECT_EQ(recorder.writeError(), std::error_code(ENOSPC, std::generic_category()));
    EXPECT_EQ(recorder.lastError(), "Could not write the recording file: No space left on device");
    recorder.stop();
    EXPECT_EQ(heardAt.size(), 1u);
    EXPECT_EQ(recorder.writeError(), std::error_code(ENOSPC, std::generic_category()));
}

TEST_F(AudioRecorderTest, AveragePowerIsTheRmsLevelInDbfs) {
    struct Case {
        const char* name;
        float amplitude;  // of a square wave, whose RMS equals its amplitude
        float expected;
    };
    const Case cases[] = {
        {"full scale", 1.0f, 0.0f},
        {"half scale", 0.5f, -6.0206f},
        {"-60 dBFS", 0.001f, -60.0f},
        {"silence", 0.0f, -160.0f},
    };
    AudioRecorder recorder(dir / "chunk_0.m4a", AudioRecorderSettings{}, source);
    recorder.setMeteringEnabled(true);
    ASSERT_TRUE(recorder.record());
    for (const Case& c : cases) {
        std::vector<float> square(800);
        for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? c.amplitude : -c.amplitude;
        source->feed(square);
        recorder.updateMeters();
        EXPECT_NEAR(recorder.averagePower(0), c.expected, 0.01) << c.name;
    }
    recorder.updateMeters();  // nothing new since: the last reading stays
    EXPECT_FLOAT_EQ(recorder.averagePower(0), -160.0f);

    recorder.setMeteringEnabled(false);
    source->feed(std::vector<float>(800, 1.0f));
    recorder.updateMeters();
    EXPECT_FLOAT_EQ(recorder.averagePower(0), -160.0f) << "metering off reads silence";
}

// The device is opened on the source's own thread: `start` returns at once and
// a missing input is reported to the failure handler, not thrown.
TEST(PortAudioCaptureSourceTest, AMissingMicrophoneIsReportedFromTheReadingThread) {
    auto source = std::make_shared<PortAudioCaptureSource>();
    std::promise<std::string> reported;
    const std::thread::id caller = std::this_thread::get_id();
    std::promise<std::thread::id> reportedOn;
    source->setFailureHandler([&](const std::string& reason) {
        reportedOn.set_value(std::this_thread::get_id());
        reported.set_value(reason);
    });
    EXPECT_NO_THROW(source->start());
    auto failure = reported.get_future();
    if (failure.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        source->stop();
        GTEST_SKIP() << "this machine has a working audio input";
    }
    EXPECT_NE(failure.get().find("Could not start recording from the microphone"), std::string::npos);
    EXPECT_NE(reportedOn.get_future().get(), caller);
    EXPECT_FALSE(source->isRunning());
    source->stop();
    EXPECT_EQ(source.use_count(), 1) << "the reading thread holds an owner of the source";
}

// Through the loopback sound server: the source delivers from its own thread,
// which holds no owner of the source, and the source starts again after stop.
TEST(PortAudioCaptureSourceTest, DeliversFromTheLoopbackMicrophoneAndStartsAgainAfterStop) {
    test::PulseLoopback loopback([](std::int64_t n) { return 0.5f * float(std::sin(double(n) * 0.1)); });
    TANDRO_START_LOOPBACK(loopback);
    auto source = std::make_shared<PortAudioCaptureSource>();
    std::atomic<std::int64_t> delivered{0};
    std::atomic<bool> failed{false};
    std::string reason;
    source->setFailureHandler([&](const std::string& why) {
        reason = why;
        failed = true;
    });
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        delivered = 0;
        source->setSink(&delivered, [&](const float*, std::size_t count, double) { delivered += std::int64_t(count); });
        source->start();
        EXPECT_TRUE(source->isRunning());
        const auto deadline = std::chrono::steady_clock::now() + test::scaledWait(std::chrono::seconds(30));
        while (delivered < 48000 && !failed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_FALSE(failed) << reason;
        EXPECT_GE(delivered.load(), 48000) << "a second of audio";
        source->stop();
        EXPECT_FALSE(source->isRunning());
        EXPECT_EQ(source.use_count(), 1) << "the reading thread holds an owner of the source";
        const std::int64_t atStop = delivered;
        source->setSink(&delivered, [&](const float*, std::size_t count, double) { delivered += std::int64_t(count); });
        EXPECT_EQ(delivered.load(), atStop) << "nothing delivered after stop";
        source->clearSink(&delivered);
    }
    // The reading thread closes the device after the stop, on its own; the server stays
    // until it has (a device whose server went away may never close, and would keep the
    // sound system from the tests after this one). A device opens only once it has closed.
    auto next = std::make_shared<test::ScriptedCaptureDevice>();
    test::ReleaseAtEnd releaseNext(next);
    PortAudioCaptureSource after(next->factory());
    after.start();
    EXPECT_TRUE(next->waitUntil([](const test::ScriptedCaptureDevice::State& s) { return s.reads >= 1; }))
        << "the device was closed while its server ran";
    after.stop();
}

using test::ScriptedCaptureDevice;
using DeviceState = ScriptedCaptureDevice::State;

// A device or sound server that stops answering holds only the reading
// thread: `stop` returns while the read (or the close) has not, nothing is
// delivered after it, and the device is closed on the reading thread once it
// answers again.
TEST(PortAudioCaptureSourceTest, StopNeverWaitsForADeviceThatStoppedAnswering) {
    struct Case {
        const char* name;
        bool hangInRead;  // else in close
    };
    for (const Case c : {Case{"read", true}, Case{"close", false}}) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedCaptureDevice>();
        test::ReleaseAtEnd releaseAtEnd(device);
        if (c.hangInRead) device->readsBeforeHanging = 10;
        device->hangOnClose = !c.hangInRead;
        std::atomic<int> delivered{0};
        std::atomic<int> failures{0};
        {
            PortAudioCaptureSource source(device->factory());
            source.setFailureHandler([&](const std::string&) { ++failures; });
            source.setSink(&delivered, [&](const float*, std::size_t, double) { ++delivered; });
            source.start();
            // In a read that does not return, or reading on when the close is to hang.
            ASSERT_TRUE(device->waitUntil([&](const DeviceState& s) { return c.hangInRead ? s.hanging == 1 : s.reads >= 10; }));

            source.stop();
            EXPECT_FALSE(source.isRunning());
            const int atStop = delivered;
            ASSERT_TRUE(device->waitUntil([](const DeviceState& s) { return s.hanging == 1; }));
            EXPECT_EQ(device->state().closes, 0);
            source.setSink(&delivered, [&](const float*, std::size_t, double) { ++delivered; });
            if (c.hangInRead) {
                device->release();  // the read returns, with samples the stop must not let through
                ASSERT_TRUE(device->waitUntil([](const DeviceState& s) { return s.closes == 1; }));
            }
            EXPECT_EQ(delivered.load(), atStop) << "nothing delivered after stop";
        }  // the source goes while its device may still be closing
        device->release();
        ASSERT_TRUE(device->waitUntil([](const DeviceState& s) { return s.closes == 1; }));
        EXPECT_NE(device->state().closedOn, std::this_thread::get_id()) << "closed on the reading thread";
        EXPECT_EQ(failures.load(), 0) << "a stop is no failure";
    }
}

// A device that never finishes closing is given up: the next start waits for
// the sound system only a bounded time and then fails with its reason, and
// once the device lets go, starting works again.
TEST(PortAudioCaptureSourceTest, AStartAfterADeviceThatNeverClosedFailsWithItsReason) {
    auto stuck = std::make_shared<ScriptedCaptureDevice>();
    stuck->hangOnClose = true;
    auto next = std::make_shared<ScriptedCaptureDevice>();
    test::ReleaseAtEnd releaseStuck(stuck), releaseNext(next);
    constexpr std::chrono::milliseconds kLimit{200};  // the device never closes before its release
    PortAudioCaptureSource first(stuck->factory(), kLimit);
    first.start();
    ASSERT_TRUE(stuck->waitUntil([](const DeviceState& s) { return s.reads >= 1; }));
    first.stop();
    ASSERT_TRUE(stuck->waitUntil([](const DeviceState& s) { return s.hanging == 1; }));

    PortAudioCaptureSource second(next->factory(), kLimit);
    std::promise<std::string> reported;
    second.setFailureHandler([&](const std::string& reason) { reported.set_value(reason); });
    second.start();
    auto failure = reported.get_future();
    ASSERT_EQ(failure.wait_for(test::scaledWait(std::chrono::seconds(20))), std::future_status::ready);
    EXPECT_EQ(failure.get(), PortAudioCaptureSource::kStillClosingReason);
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(next->state().opens, 0);

    stuck->release();
    ASSERT_TRUE(stuck->waitUntil([](const DeviceState& s) { return s.closes == 1; }));
    second.setFailureHandler({});
    second.start();
    EXPECT_TRUE(next->waitUntil([](const DeviceState& s) { return s.reads >= 1; }));
    second.stop();
    next->release();
    EXPECT_TRUE(next->waitUntil([](const DeviceState& s) { return s.closes == 1; }));
}

// The process's exit waits for the devices to close (the sound libraries it unloads are in use
// while one opens or closes): while a device hangs in its close the wait gives up at its deadline,
// and once the device closes the wait ends. A run stopped while it waited for its turn behind that
// close opens no device at all.
TEST(PortAudioCaptureSourceTest, TheExitWaitsForTheDevicesToCloseAndAStoppedRunOpensNone) {
    using std::chrono::steady_clock;
    auto stuck = std::make_shared<ScriptedCaptureDevice>();
    stuck->hangOnClose = true;
    auto next = std::make_shared<ScriptedCaptureDevice>();
    test::ReleaseAtEnd releaseStuck(stuck), releaseNext(next);
    PortAudioCaptureSource first(stuck->factory());
    first.start();
    ASSERT_TRUE(stuck->waitUntil([](const DeviceState& s) { return s.reads >= 1; }));
    first.stop();
    ASSERT_TRUE(stuck->waitUntil([](const DeviceState& s) { return s.hanging == 1; }));

    PortAudioCaptureSource second(next->factory());
    second.start();
    second.stop();
    EXPECT_FALSE(PortAudioCaptureSource::waitForDevicesClosed(steady_clock::now() + std::chrono::milliseconds(200)));
    stuck->release();
    EXPECT_TRUE(PortAudioCaptureSource::waitForDevicesClosed(steady_clock::now() +
                                                             test::scaledWait(std::chrono::seconds(20))));
    EXPECT_EQ(stuck->state().closes, 1);
    EXPECT_EQ(next->state().opens, 0) << "stopped before its turn came";
}

// A device that cannot be opened, or stops delivering while it runs, ends the
// run on its own: the failure handler hears why on the reading thread.
TEST(PortAudioCaptureSourceTest, ADeviceThatFailsEndsTheRunWithItsReason) {
    struct Case {
        const char* name;
        std::optional<std::string> openFailure;
        std::string reason;
    };
    const Case cases[] = {
        {"open", "Could not start recording from the microphone: access was denied.",
         "Could not start recording from the microphone: access was denied."},
        {"read", std::nullopt, "the scripted device stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedCaptureDevice>();
        test::ReleaseAtEnd releaseAtEnd(device);
        device->openFailure = c.openFailure;
        device->readsBeforeHanging = 5;
        PortAudioCaptureSource source(device->factory());
        std::promise<std::pair<std::string, std::thread::id>> reported;
        source.setFailureHandler([&](const std::string& reason) {
            reported.set_value({reason, std::this_thread::get_id()});
        });
        source.start();
        if (!c.openFailure) {
            ASSERT_TRUE(device->waitUntil([](const DeviceState& s) { return s.hanging == 1; }));
            device->release();  // reads fail from now on
        }
        auto failure = reported.get_future();
        ASSERT_EQ(failure.wait_for(test::scaledWait(std::chrono::seconds(20))), std::future_status::ready);
        const auto [reason, thread] = failure.get();
        EXPECT_EQ(reason, c.reason);
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_FALSE(source.isRunning());
        EXPECT_TRUE(device->waitUntil([&](const DeviceState& s) { return s.closes == (c.openFailure ? 0 : 1); }));
        source.stop();
    }
}

}  // namespace
}  // namespace tandro
