#include "platform/audio_recording/pulse_monitor_capture_source.h"

#include "tests/support/loopback_start.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tone_analysis.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a monitor source delivered, with the time each piece arrived.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> samples;
    std::optional<Clock::time_point> firstLoud;  // arrival of the first piece louder than 0.02
    std::vector<std::string> failures;

    void attach(PulseMonitorCaptureSource& source) {
        source.setSink(this, [this](const float* data, std::size_t count, double) {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), data, data + count);
            for (std::size_t i = 0; i < count && !firstLoud; ++i) {
                if (std::fabs(data[i]) > 0.02f) firstLoud = Clock::now();
            }
            arrived.notify_all();
        });
        source.setFailureHandler([this](const std::string& reason) {
            std::lock_guard lock(mutex);
            failures.push_back(reason);
            arrived.notify_all();
        });
    }

    // Waits (generously) until `done` holds; answers whether it did.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, test::scaledWait(30s), done);
    }

    std::size_t count() {
        std::lock_guard lock(mutex);
        return samples.size();
    }

    // Amplitude at `frequency` of the last 100 ms delivered.
    double recentAmplitude(double frequency) {
        std::lock_guard lock(mutex);
        if (samples.size() < 4800) return 0.0;
        return test::amplitudeAt(samples, samples.size() - 4800, 4800, frequency);
    }
};

float sine(double frequency, float amplitude, std::int64_t n) {
    return amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * double(n) / 48000.0));
}

// The monitor delivers what is played to the default output, soon after it is
// played, and moves to the new default output when the user switches it.
TEST(PulseMonitorCaptureSourceTest, RecordsTheDefaultOutputAndFollowsItWhenItChanges) {
    test::PulseLoopback loopback([](std::int64_t) { return 0.0f; }, true);
    TANDRO_START_LOOPBACK(loopback);
    EXPECT_EQ(PulseMonitorCaptureSource::findDefaultMonitor(), "loopback_out.monitor");

    PulseMonitorCaptureSource monitor;
    Received received;
    received.attach(monitor);
    monitor.start();
    ASSERT_TRUE(received.waitFor([&] { return received.samples.size() >= 4800 || !received.failures.empty(); }));
    ASSERT_TRUE(received.failures.empty()) << received.failures.front();
    EXPECT_EQ(monitor.currentMonitor(), "loopback_out.monitor");

    // A 1 kHz tone that starts 0.5 s from now on the loopback's time line.
    const auto since = Clock::now() - loopback.epoch();
    const std::int64_t onset = std::int64_t(std::chrono::duration<double>(since + 500ms).count() * 48000.0);
    ASSERT_TRUE(loopback.play([onset](std::int64_t n) { return n >= onset ? sine(1000.0, 0.063f, n) : 0.0f; },
                              "loopback_out"));
    ASSERT_TRUE(received.waitFor([&] { return received.firstLoud.has_value(); }));
    const auto due = loopback.epoch() + std::chrono::microseconds(onset * 1'000'000 / 48000);
    const double delay = std::chrono::duration<double>(*received.firstLoud - due).count();
    std::cout << "[ measure  ] played to the output -> delivered by its monitor: " << delay * 1000.0 << " ms\n";
    EXPECT_LT(delay, 1.0);
    ASSERT_TRUE(received.waitFor([&] { return received.samples.size() >= 48000; }));
    EXPECT_NEAR(received.recentAmplitude(1000.0), 0.063, 0.01) << "at the level played";

    // A second output plays 500 Hz: not heard while the first is the default,
    // heard once the second becomes it. (The server may move other players
    // along with the default, so only the second output's own sound tells.)
    ASSERT_TRUE(loopback.pactl("load-module module-null-sink sink_name=second_out"));
    ASSERT_TRUE(loopback.play([](std::int64_t n) { return sine(500.0, 0.1f, n); }, "second_out"));
    const std::size_t before = received.count();
    ASSERT_TRUE(received.waitFor([&] { return received.samples.size() >= before + 24000; }));
    EXPECT_LT(received.recentAmplitude(500.0), 0.005);
    ASSERT_TRUE(loopback.pactl("set-default-sink second_out"));
    ASSERT_TRUE(received.waitFor([&] {
        return received.samples.size() > 4800 &&
               test::amplitudeAt(received.samples, received.samples.size() - 4800, 4800, 500.0) > 0.08;
    })) << "the new default output is recorded";
    EXPECT_EQ(monitor.currentMonitor(), "second_out.monitor");
    EXPECT_TRUE(monitor.interruption().empty());

    // Every output gone mid-recording: no failure, but the source says that it records
    // nothing for now, until an output comes back. (No samples come meanwhile to wake a wait.)
    const auto until = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + test::scaledWait(30s);
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return done();
    };
    ASSERT_TRUE(loopback.pactl("unload-module module-null-sink"));
    ASSERT_TRUE(until([&] { return !monitor.interruption().empty(); }));
    EXPECT_EQ(monitor.interruption(), PulseMonitorCaptureSource::kOutputGoneReason);
    ASSERT_TRUE(loopback.pactl("load-module module-null-sink sink_name=third_out"));
    ASSERT_TRUE(until([&] { return monitor.interruption().empty(); }));
    EXPECT_EQ(monitor.currentMonitor(), "third_out.monitor");
    EXPECT_TRUE(received.failures.empty());
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

// No server, or a server without any output: there is no monitor to record,
// which the failure handler hears (start itself does not throw).
TEST(PulseMonitorCaptureSourceTest, NoServerOrNoOutputIsReportedAsAFailure) {
    struct Case {
        const char* name;
        bool server;
        std::string reason;
    };
    const Case cases[] = {
        {"no server", false, "The computer's sound cannot be recorded: no sound server is running."},
        {"no output", true, "The computer's sound cannot be recorded: the sound server offers no output to record."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::optional<test::PulseLoopback> loopback;
        std::optional<test::ScopedEnv> nowhere;
        if (c.server) {
            loopback.emplace([](std::int64_t) { return 0.0f; }, false, false);
            TANDRO_START_LOOPBACK(*loopback);
        } else {
            nowhere.emplace("PULSE_SERVER", "unix:" + (dir.path() / "no-such-socket").string());
        }
        EXPECT_EQ(PulseMonitorCaptureSource::findDefaultMonitor(), std::nullopt);
        PulseMonitorCaptureSource monitor;
        Received received;
        received.attach(monitor);
        ASSERT_NO_THROW(monitor.start());
        ASSERT_TRUE(received.waitFor([&] { return !received.failures.empty(); }));
        EXPECT_EQ(received.failures, std::vector<std::string>{c.reason});
        EXPECT_FALSE(monitor.isRunning());
        monitor.stop();
    }
}

// An output that appears while a recording stops is not recorded any more: the source is left
// stopped, so the next start connects again and records. (No output at the start; the one that
// comes is made to come inside the stop, where the stop lets the sink go.)
TEST(PulseMonitorCaptureSourceTest, AnOutputAppearingDuringAStopLeavesTheSourceStopped) {
    test::PulseLoopback loopback([](std::int64_t) { return 0.0f; }, false, false);
    TANDRO_START_LOOPBACK(loopback);
    PulseMonitorCaptureSource monitor;
    Received received;
    received.attach(monitor);
    monitor.start();
    ASSERT_TRUE(received.waitFor([&] { return !received.failures.empty(); }));

    // Held only by the sink: when the stop lets the sink go, an output is added and the stop
    // goes on only once the source records the output's monitor.
    struct OutputAddedOnRelease {
        test::PulseLoopback& loopback;
        PulseMonitorCaptureSource& monitor;
        bool& recorded;
        ~OutputAddedOnRelease() {
            if (!loopback.pactl("load-module module-null-sink sink_name=late_out")) return;
            const auto end = Clock::now() + test::scaledWait(30s);
            while (monitor.currentMonitor().empty() && Clock::now() < end) std::this_thread::sleep_for(10ms);
            recorded = !monitor.currentMonitor().empty();
        }
    };
    bool recorded = false;
    auto onRelease = std::make_shared<OutputAddedOnRelease>(loopback, monitor, recorded);
    monitor.setSink(&loopback, [onRelease](const float*, std::size_t, double) {});
    onRelease.reset();
    monitor.stop();
    ASSERT_TRUE(recorded) << "the output added during the stop was not recorded";
    ASSERT_FALSE(monitor.isRunning());

    received.attach(monitor);
    monitor.start();
    EXPECT_TRUE(received.waitFor([&] { return received.samples.size() >= 4800; })) << "the next start records";
    EXPECT_EQ(monitor.currentMonitor(), "late_out.monitor");
    EXPECT_EQ(received.failures.size(), 1u);
    monitor.stop();
}

}  // namespace
}  // namespace tandro
