#include "platform/audio_recording/manual_capture_source.h"
#include "platform/audio_recording/mixed_capture_source.h"
#include "platform/audio_recording/paused_spans.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tandro {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kPiece = 480;  // 10 ms

// The computer's sound at a level of its own in each second of capture time.
float levelOfSecond(int second) {
    return 0.02f * float(1 + second % 8);
}

// A silent microphone and a monitor fed by the test on one thread, each piece stamped with its
// capture time; the monitor's pieces can be held back as a starved reading thread holds them.
struct LateWorld {
    std::shared_ptr<ManualCaptureSource> microphone = std::make_shared<ManualCaptureSource>(kRate);
    std::shared_ptr<ManualCaptureSource> monitor = std::make_shared<ManualCaptureSource>(kRate);
    double now = 0.0;
    MixedCaptureSource mixed{microphone, monitor, {}, [this] { return now; }};
    std::vector<float> received;
    double firstAt = 0.0;
    int monitorPieces = 0;  // monitor pieces fed

    LateWorld() {
        mixed.setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
            if (received.empty()) firstAt = capturedAt;
            received.insert(received.end(), samples, samples + count);
        });
    }

    // Feeds the monitor's pieces before piece `upTo`, from where it stopped, or from `resumeAt`
    // (its times jump past the pieces that never came).
    void feedMonitorUpTo(int upTo) {
        for (; monitorPieces < upTo; ++monitorPieces) {
            const double at = monitorPieces * 0.01;
            monitor->feed(std::vector<float>(kPiece, levelOfSecond(int(at + 1e-9))).data(), kPiece, at);
        }
    }

    // Runs `seconds` of microphone in 10 ms pieces; `monitorFed(step)` says up to which piece the
    // monitor has delivered after that step.
    template <typename MonitorFed>
    void run(double seconds, MonitorFed monitorFed) {
        mixed.start();
        const int steps = int(std::lround(seconds / 0.01));
        const std::vector<float> silence(kPiece, 0.0f);
        for (int step = 0; step < steps; ++step) {
            microphone->feed(silence.data(), kPiece, step * 0.01);
            const int fed = monitorFed(step);
            if (fed > monitorPieces) feedMonitorUpTo(fed);
            now = (step + 1) * 0.01;
        }
        mixed.stop();
    }

    // The output's level in the middle of second `second` of capture time, or -1 when it is
    // uneven there (a hole, or the wrong second's sound).
    float levelAt(int second) const {
        const auto first = std::size_t(std::lround((second + 0.1 - firstAt) * kRate));
        const auto last = std::size_t(std::lround((second + 0.9 - firstAt) * kRate));
        if (last > received.size()) return -2.0f;
        const float level = received[first];
        for (std::size_t i = first; i < last; ++i) {
            if (std::fabs(received[i] - level) > 1e-4f) return -1.0f;
        }
        return level;
    }
};

std::size_t count(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Seconds the log says the computer's sound was missing, or -1 when it says nothing of it.
double missingSecondsLogged(const std::string& log) {
    const std::string lead = "The computer's sound of ";
    const auto at = log.find(lead);
    return at == std::string::npos ? -1.0 : std::stod(log.substr(at + lead.size()));
}

// The monitor's reading thread held up for 0.3 to 1 s in the fourth second, then delivering its
// backlog at once: every second of the computer's sound is in the recording at its capture time,
// and nothing is logged as missing.
TEST(LateOtherSideTest, AHeldUpOtherSideIsWaitedForAndWrittenAtItsPlace) {
    for (const double heldUp : {0.3, 0.6, 1.0}) {
        SCOPED_TRACE(heldUp);
        LateWorld world;
        const int from = 300, until = 300 + int(std::lround(heldUp / 0.01));
        testing::internal::CaptureStdout();
        world.run(10.0, [&](int step) { return step >= from && step < until ? from : step + 1; });
        const std::string log = testing::internal::GetCapturedStdout();
        for (int second = 0; second < 10; ++second) {
            EXPECT_NEAR(world.levelAt(second), levelOfSecond(second), 1e-4f) << "second " << second;
        }
        EXPECT_EQ(count(log, "The computer's sound of "), 0u) << log;
    }
}

// The computer's sound that truly never came: its times jump past it, it stops for good, or it is
// held up for longer than it is waited for (10 s) and the first of its backlog comes too late. The
// recording keeps silence there and the other side's later sound at its place, and the log says
// once how long the computer's sound was missing.
TEST(LateOtherSideTest, OtherSideThatNeverCameIsSilenceAndLoggedWithItsLength) {
    struct Case {
        const char* name;
        int stopsAt;       // the monitor's last piece before the break
        int resumesAt;     // its first piece after it (past the recording: never)
        int deliveredAt;   // the step at which it resumes
        int silentFrom, silentUntil;  // seconds without it in the recording
        double logged;     // seconds the log gives
    };
    const Case cases[] = {
        {"times jump", 300, 700, 699, 3, 7, 4.0},
        {"stops for good", 300, 5000, 5000, 3, 20, 17.0},
        {"held up 12 s", 300, 300, 1499, 3, 5, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateWorld world;
        testing::internal::CaptureStdout();
        world.run(20.0, [&](int step) {
            if (step < c.stopsAt) return step + 1;
            if (step < c.deliveredAt) return c.stopsAt;
            if (world.monitorPieces < c.resumesAt) world.monitorPieces = c.resumesAt;
            return step + 1;
        });
        const std::string log = testing::internal::GetCapturedStdout();
        for (int second = 0; second < 20; ++second) {
            const bool missing = second >= c.silentFrom && second < c.silentUntil;
            EXPECT_NEAR(world.levelAt(second), missing ? 0.0f : levelOfSecond(second), 1e-4f) << "second " << second;
        }
        EXPECT_EQ(count(log, "The computer's sound of "), 1u) << log;
        EXPECT_NEAR(missingSecondsLogged(log), c.logged, 0.1) << log;
    }
}

// A monitor that waits for an output to record from (there is none for now).
class OutputlessMonitor : public ManualCaptureSource {
public:
    using ManualCaptureSource::ManualCaptureSource;
    std::string interruption() const override { return gone ? "No output to record from." : std::string(); }
    std::atomic<bool> gone{false};
};

// While the monitor waits for an output it delivers nothing, and the microphone is not held back
// for it: the recording goes on as it comes, and nothing is logged as missing (the wait is said
// in its own words).
TEST(LateOtherSideTest, AMonitorWaitingForAnOutputIsNotWaitedFor) {
    auto microphone = std::make_shared<ManualCaptureSource>(kRate);
    auto monitor = std::make_shared<OutputlessMonitor>(kRate);
    MixedCaptureSource mixed(microphone, monitor, {}, [] { return 0.0; });
    std::vector<float> received;
    mixed.setSink(&mixed, [&](const float* samples, std::size_t count, double) {
        received.insert(received.end(), samples, samples + count);
    });
    testing::internal::CaptureStdout();
    mixed.start();
    const std::vector<float> voice(kPiece, 0.1f), other(kPiece, 0.2f);
    for (int k = 0; k < 800; ++k) {
        if (k == 300) monitor->gone = true;
        if (k < 300) monitor->feed(other.data(), kPiece, k * 0.01);
        microphone->feed(voice.data(), kPiece, k * 0.01);
    }
    mixed.waitUntilHandedOn();
    EXPECT_GT(double(received.size()) / kRate, 7.8) << "the microphone held back";
    mixed.clearSink(&mixed);
    mixed.stop();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(log, "The computer's sound of "), 0u) << log;
}

// A sink that takes its time (an encoder writing a file, a disk that stalls) holds up neither
// reading thread: both go on handing over their pieces while the sink is held, and once it is
// free it gets all of them, in order, none lost.
TEST(LateOtherSideTest, ReadingThreadsDoNotWaitForTheSink) {
    auto microphone = std::make_shared<ManualCaptureSource>(kRate);
    auto monitor = std::make_shared<ManualCaptureSource>(kRate);
    MixedCaptureSource mixed(microphone, monitor, {}, [] { return 0.0; });
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    std::vector<float> received;
    mixed.setSink(&mixed, [&](const float* samples, std::size_t count, double) {
        if (std::exchange(first, false)) {
            entered.set_value();
            released.wait();
        }
        received.insert(received.end(), samples, samples + count);
    });
    mixed.start();
    const auto feedAll = [](ManualCaptureSource& source, float level) {
        const std::vector<float> piece(kPiece, level);
        for (int k = 0; k < 200; ++k) source.feed(piece.data(), kPiece, k * 0.01);
    };
    auto fedMonitor = std::async(std::launch::async, [&] { feedAll(*monitor, 0.2f); });
    auto fedMicrophone = std::async(std::launch::async, [&] { feedAll(*microphone, 0.1f); });
    const auto limit = test::scaledWait(std::chrono::seconds(20));
    ASSERT_EQ(entered.get_future().wait_for(limit), std::future_status::ready);
    EXPECT_EQ(fedMonitor.wait_for(limit), std::future_status::ready) << "the monitor's thread was held up";
    EXPECT_EQ(fedMicrophone.wait_for(limit), std::future_status::ready) << "the microphone's thread was held up";
    release.set_value();
    fedMonitor.wait();
    fedMicrophone.wait();
    mixed.stop();
    ASSERT_EQ(received.size(), 200u * kPiece + 3840u) << "every piece, and the 80 ms held back";
    // Both sides summed, but for the stop's last moments, where the monitor's last piece may end short.
    for (std::size_t i = 3840; i + 960 < received.size(); ++i) ASSERT_NEAR(received[i], 0.3f, 1e-4f) << i;
}

// Two hours with a microphone whose crystal runs 300 ppm slow (its stamps on the steady clock say
// so) and a pause in the second hour: cut by the recorder's rule on the output's times, the pause
// leaves out the sound of its own times, and the file keeps the meeting's length. The microphone's
// samples carry their true capture time (a slow ramp), so the cut is read off the sound itself.
TEST(LateOtherSideTest, TheOutputKeepsTheSteadyClockWithAMicrophoneThreeHundredPpmSlow) {
    constexpr double rate = 16000.0, trueRate = rate * (1.0 - 300e-6), hours = 7200.0;
    constexpr std::size_t piece = 1600;
    constexpr double pauseFrom = 5000.0, pauseTo = 5100.0;
    auto microphone = std::make_shared<ManualCaptureSource>(rate);
    auto monitor = std::make_shared<ManualCaptureSource>(rate);
    double now = 0.0;
    MixedCaptureSource mixed(microphone, monitor, {}, [&] { return now; });
    PausedSpans spans;
    spans.pause(pauseFrom);
    spans.resume(pauseTo);
    const auto timeOf = [&](float value) { return double(value) / 0.6 * hours; };
    std::int64_t kept = 0;
    float previous = -1.0f;
    double lastBeforeCut = -1.0, firstAfterCut = -1.0;
    mixed.setSink(&mixed, [&](const float* samples, std::size_t count, double capturedAt) {
        spans.forEachKept(capturedAt, count, rate, [&](std::size_t first, std::size_t length) {
            for (std::size_t i = first; i < first + length; ++i) {
                if (previous > 0.0f && timeOf(samples[i]) - timeOf(previous) > 1.0) {
                    lastBeforeCut = timeOf(previous);
                    firstAfterCut = timeOf(samples[i]);
                }
                previous = samples[i];
            }
            kept += std::int64_t(length);
        });
    });

    mixed.start();
    std::vector<float> voice(piece);
    const std::vector<float> silence(piece, 0.0f);
    double monitorAt = 0.0;
    std::uint32_t noise = 1;
    for (std::int64_t first = 0;; first += std::int64_t(piece)) {
        const double capturedAt = double(first) / trueRate;
        const double end = double(first + std::int64_t(piece)) / trueRate;
        if (end > hours) break;
        for (std::size_t i = 0; i < piece; ++i) voice[i] = float(0.6 * (double(first + std::int64_t(i)) / trueRate) / hours);
        for (; monitorAt < end + 0.1; monitorAt += double(piece) / rate) monitor->feed(silence.data(), piece, monitorAt);
        noise = noise * 1664525u + 1013904223u;
        const double late = double(noise >> 8) / double(1u << 24) * 0.003;  // a stamp's unevenness
        microphone->feed(voice.data(), piece, capturedAt + late);
        now = end;
        if (first % (1000 * std::int64_t(piece)) == 0) mixed.waitUntilHandedOn();  // a bounded queue
    }
    now = hours;
    mixed.stop();

    EXPECT_NEAR(lastBeforeCut, pauseFrom, 0.2);
    EXPECT_NEAR(firstAfterCut, pauseTo, 0.2);
    EXPECT_NEAR(double(kept) / rate, spans.keptBetween(0.0, hours), 0.2) << "the file against the stored length";
}

}  // namespace
}  // namespace tandro
