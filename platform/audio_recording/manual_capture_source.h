#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/capture_clock.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandro {

// A capture source fed by its owner instead of a device: tests and tools push
// generated samples with `feed`, which delivers them on the calling thread.
// `failNextStart` makes the next `start` fail as a denied or busy microphone would.
// The samples fed are stamped as a device's would be (see CaptureClock): each
// piece is taken to be in hand when `clock` is read, so a test that moves its
// clock with what it feeds gets the times it means; or the feeder says the
// capture time itself.
class ManualCaptureSource : public AudioCaptureSource {
public:
    // Seconds on a steady clock, read at each `feed` that is given no capture time.
    using Clock = std::function<double()>;

    explicit ManualCaptureSource(double sampleRate = 48000.0, Clock clock = {});

    double sampleRate() const override { return sampleRate_; }
    void start() override;
    void stop() override;
    bool isRunning() const override { return running_; }
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_.setFailureHandler(std::move(handler)); }

    // Delivers the samples to the current sink while running; answers whether a sink took them.
    bool feed(const std::vector<float>& samples);
    bool feed(const float* samples, std::size_t count);
    // Delivers samples whose first was captured at `capturedAt`.
    bool feed(const float* samples, std::size_t count, double capturedAt);

    void failNextStart(std::string reason) { startFailure_ = std::move(reason); }
    // Ends capture as a lost device would: stops delivering and tells the failure handler.
    void failWhileRunning(const std::string& reason);
    int startCount() const { return startCount_; }

private:
    double sampleRate_;
    Clock clock_;
    std::mutex stampLock_;  // guards stamps_: feeders may take turns on several threads
    CaptureClock stamps_;
    std::atomic<bool> running_{false};
    std::optional<std::string> startFailure_;
    int startCount_ = 0;
    CaptureSinkSlot slot_;
};

}  // namespace tandro
