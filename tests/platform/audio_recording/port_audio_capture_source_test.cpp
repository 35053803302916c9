#include "platform/audio_recording/port_audio_capture_source.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tandro {
namespace {

constexpr double kRate = PortAudioCaptureSource::kSampleRate;

// The value of the input's sample n: every sample differs, none is silence.
float sampleValue(std::int64_t n) {
    return float(n + 1) / float(1 << 24);
}

// A 48 kHz input on a simulated clock, read through the capture source's
// reading thread. The device makes its samples in real time, except while it
// is stalled (it makes none then, and that time passes without them). A sound
// server carries them to the stream's buffer, and a read waits (the clock moves
// on) until the buffer has the frames it asks for. The reader may be held up
// once, inside a read (as a stopped process is): the server keeps what the
// device makes meanwhile, at most `serverKeeps` seconds of it (older is lost),
// and once the reader goes on carries it over in pieces, `catchUp` times faster
// than real time. After `endAt` seconds the read does not return until the test
// lets it go (and then fails).
class SimulatedInput : public std::enable_shared_from_this<SimulatedInput> {
public:
    double holdAt = -1.0, holdFor = 0.0;
    double stallAt = -1.0, stallFor = 0.0;
    double serverKeeps = 1e9;
    double catchUp = 4.0;
    double endAt = 0.0;

    double now() {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Waits until the reads have reached the end.
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::scaledWait(std::chrono::seconds(60)), [this] { return ended_; });
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    // What the reads took: the device's samples from `from` on, and those it
    // made and the server lost while the reader was held up.
    std::int64_t read() {
        std::lock_guard lock(mutex_);
        return next_;
    }
    std::int64_t dropFrom() const { return dropFrom_; }
    std::int64_t dropTo() const { return dropTo_; }

    PortAudioCaptureSource::DeviceFactory factory() {
        return [self = shared_from_this()] { return std::make_unique<Device>(self); };
    }

private:
    class Device : public CaptureDevice {
    public:
        explicit Device(std::shared_ptr<SimulatedInput> input) : input_(std::move(input)) {}
        bool open(std::string&) override { return true; }
        bool read(float* buffer, unsigned long frames, std::string& failure) override {
            return input_->readFrames(buffer, frames, failure);
        }
        long framesWaiting() override { return input_->waiting(); }
        void close() override {}

    private:
        std::shared_ptr<SimulatedInput> input_;
    };

    // Samples the device has made by `t`.
    std::int64_t made(double t) const {
        const double stalled = stallAt < 0.0 ? 0.0 : std::clamp(t - stallAt, 0.0, stallFor);
        return std::int64_t(std::floor((t - stalled) * kRate));
    }

    // Samples the stream's buffer has had by `t` (those the server lost counted as had).
    std::int64_t carried(double t) const {
        if (!heldUp_) return made(t);
        const double resumed = holdAt + holdFor;
        const std::int64_t base = std::max(made(holdAt), dropTo_);
        return std::min(made(t), base + std::int64_t(catchUp * kRate * std::max(0.0, t - resumed)));
    }

    long waiting() {
        std::lock_guard lock(mutex_);
        return long(carried(now_) - next_);
    }

    bool readFrames(float* buffer, unsigned long frames, std::string& failure) {
        std::unique_lock lock(mutex_);
        if (now_ >= endAt) {
            ended_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            failure = "the simulated input ended";
            return false;
        }
        if (holdAt >= 0.0 && !heldUp_ && now_ >= holdAt) {
            heldUp_ = true;
            now_ += holdFor;
            // What the server could not keep meanwhile is lost: the oldest.
            dropFrom_ = next_;
            dropTo_ = std::max(next_, made(now_) - std::int64_t(serverKeeps * kRate));
            next_ = dropTo_;
        }
        while (carried(now_) - next_ < std::int64_t(frames)) now_ += 0.0005;
        for (unsigned long i = 0; i < frames; ++i) buffer[i] = sampleValue(next_ + std::int64_t(i));
        next_ += std::int64_t(frames);
        now_ += 0.0001;  // a read takes a little time of its own
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    double now_ = 0.0;
    std::int64_t next_ = 0;  // the device's sample the next read starts with
    bool heldUp_ = false;
    std::int64_t dropFrom_ = 0, dropTo_ = 0;
    bool ended_ = false;
    bool released_ = false;
};

// A delivered piece: where it begins in what the sink got, and its capture time.
struct Stamp {
    std::size_t at;
    double capturedAt;
};

// Reads `input` through a capture source until the reads reach its end, then
// stops the source; answers what the sink got (and the pieces' stamps, in `stamps`).
std::vector<float> recordUntilTheEnd(const std::shared_ptr<SimulatedInput>& input, std::vector<Stamp>* stamps = nullptr) {
    std::mutex lock;
    std::vector<float> delivered;
    PortAudioCaptureSource source(input->factory(), PortAudioCaptureSource::kCloseLimit,
                                  [input] { return input->now(); });
    source.setSink(&delivered, [&](const float* samples, std::size_t count, double capturedAt) {
        std::lock_guard guard(lock);
        if (stamps) stamps->push_back({delivered.size(), capturedAt});
        delivered.insert(delivered.end(), samples, samples + count);
    });
    source.start();
    const bool ended = input->waitForEnd();
    source.stop();
    input->release();
    EXPECT_TRUE(ended);
    std::lock_guard guard(lock);
    return delivered;
}

// A reader held up while the sound server keeps the device's samples, which
// then come in pieces faster than real time, gets every sample once, in order,
// and no silence: it was late, nothing was lost. A device that delivers nothing
// for 2 s, or a server that could keep only part of a long hold-up, leaves a gap
// of what never came, as silence in its place, the samples after it following on.
// Every piece carries the time the device made its first sample (within a few
// ms): however late a held-up piece is read, the first ones when the first read
// itself came late (the frames waiting in sight, or coming faster than real
// time, if only a little), and 2 s later for those after the device's 2 s without samples.
TEST(PortAudioCaptureSourceTest, OnlyAudioThatNeverCameBecomesSilence) {
    struct Case {
        const char* name;
        double holdFor = 0.0;
        double stallFor = 0.0;
        double serverKeeps = 1e9;
        double gap = 0.0;  // seconds of silence expected
        double holdAt = 2.0;
        double catchUp = 4.0;
    };
    const Case cases[] = {
        {"reader held 0.3 s", 0.3},
        {"reader held 3 s", 3.0},
        {"reader held 8 s", 8.0},
        {"reader held 3 s, the server keeps 1 s", 3.0, 0.0, 1.0, 2.0},
        {"device delivers nothing for 2 s", 0.0, 2.0, 1e9, 2.0},
        {"the first read held 0.9 s", 0.9, 0.0, 1e9, 0.0, 0.0, 1000.0},
        // The server carries what it kept no faster than 4 times real time: the device's count
        // never shows more than a read's worth waiting, only the pace of the reads tells.
        {"the first read held 3 s, its backlog trickling in", 3.0, 0.0, 1e9, 0.0, 0.0, 4.0},
        // A starved reader catching up barely faster than real time: each read comes only a
        // little earlier than its time, and only the lateness falling read after read tells.
        {"the first read held 3 s, caught up at 1.3 times real time", 3.0, 0.0, 1e9, 0.0, 0.0, 1.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = std::make_shared<SimulatedInput>();
        if (c.holdFor > 0.0) {
            input->holdAt = c.holdAt;
            input->holdFor = c.holdFor;
        } else {
            input->stallAt = 2.0;
            input->stallFor = c.stallFor;
        }
        input->serverKeeps = c.serverKeeps;
        input->catchUp = c.catchUp;
        // Seconds after the reader has caught up on its hold-up.
        input->endAt = 2.0 + c.holdFor + c.holdFor / (c.catchUp - 1.0) + c.stallFor + 4.0;
        std::vector<Stamp> stamps;
        const std::vector<float> delivered = recordUntilTheEnd(input, &stamps);
        if (HasFailure()) return;
        // When the device made its sample n: at its pace, less the time it was stalled.
        const auto madeAt = [&](std::int64_t n) {
            const double t = double(n) / kRate;
            return t >= input->stallAt && input->stallAt >= 0.0 ? t + input->stallFor : t;
        };
        double worst = 0.0;
        for (const Stamp& stamp : stamps) {
            const float first = delivered[stamp.at];
            if (first == 0.0f) continue;  // a gap's silence
            const auto n = std::int64_t(std::llround(double(first) * double(1 << 24))) - 1;
            worst = std::max(worst, std::fabs(stamp.capturedAt - madeAt(n)));
        }
        EXPECT_LT(worst, 0.005) << "capture times";
        const auto silentFrom = std::find(delivered.begin(), delivered.end(), 0.0f);
        const auto silentTo = std::find_if(silentFrom, delivered.end(), [](float s) { return s != 0.0f; });
        const auto gap = std::int64_t(silentTo - silentFrom);
        EXPECT_NEAR(double(gap) / kRate, c.gap, 0.02);
        EXPECT_TRUE(std::none_of(silentTo, delivered.end(), [](float s) { return s == 0.0f; }))
            << "one gap at most";
        // Every sample read is there once, in order, the lost ones skipped.
        const std::int64_t lost = input->dropTo() - input->dropFrom();
        EXPECT_NEAR(double(lost) / kRate, c.serverKeeps < c.holdFor ? c.holdFor - c.serverKeeps : 0.0, 0.01);
        ASSERT_EQ(std::int64_t(delivered.size()), input->read() - lost + gap);
        std::int64_t mismatches = 0;
        std::int64_t n = 0;
        for (auto it = delivered.begin(); it != delivered.end(); ++it) {
            if (it == silentFrom) {
                it = silentTo - 1;
                continue;
            }
            if (n == input->dropFrom() && lost > 0) n = input->dropTo();
            if (*it != sampleValue(n)) ++mismatches;
            ++n;
        }
        EXPECT_EQ(mismatches, 0);
        if (c.gap > 0.0) {
            // Where the audio went missing: the device's stall, or the samples the server let go.
            const double missingFrom = c.stallFor > 0.0 ? 2.0 * kRate : double(input->dropFrom());
            EXPECT_NEAR(double(silentFrom - delivered.begin()), missingFrom, 480.0);
        }
    }
}

// A recording stopped half a second after a device delivered nothing for
// 2 s, while what it read since is held back (whether the missing audio comes
// is not yet known), gets those samples too: every sample read is delivered,
// once, in order, with no gap, as nothing tells of one.
TEST(PortAudioCaptureSourceTest, AStopHandsOnTheSamplesHeldBack) {
    auto input = std::make_shared<SimulatedInput>();
    input->stallAt = 2.0;
    input->stallFor = 2.0;
    input->endAt = 4.5;
    const std::vector<float> delivered = recordUntilTheEnd(input);
    ASSERT_EQ(std::int64_t(delivered.size()), input->read());
    std::int64_t mismatches = 0;
    for (std::size_t n = 0; n < delivered.size(); ++n) {
        if (delivered[n] != sampleValue(std::int64_t(n))) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tandro
