#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tandro {

// A source that hears nothing: silence at its rate, delivered in real time from
// a thread of its own in pieces of about `kPiece`, each stamped with its capture
// time on the steady clock (sample n of a run is the moment of the start plus
// n / rate, however late the thread wakes). It stands in for the other side of
// a call in a recording of the microphone alone, so that the recording keeps
// the meeting's time by it while the microphone delivers nothing.
class SilentCaptureSource : public AudioCaptureSource {
public:
    static constexpr std::chrono::milliseconds kPiece{10};
    // Seconds on a steady clock; the capture times are on it.
    using Clock = std::function<double()>;

    explicit SilentCaptureSource(double sampleRate = 48000.0, Clock clock = {});
    ~SilentCaptureSource() override;
    SilentCaptureSource(const SilentCaptureSource&) = delete;
    SilentCaptureSource& operator=(const SilentCaptureSource&) = delete;

    double sampleRate() const override { return sampleRate_; }
    void start() override;
    // Ends the thread and waits for it; no sink is called afterwards.
    void stop() override;
    bool isRunning() const override;
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    // It never fails.
    void setFailureHandler(FailureHandler) override {}

private:
    void run(double startedAt);

    double sampleRate_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    bool running_ = false;   // guarded by mutex_
    std::thread thread_;     // started and joined on the owner's thread
    CaptureSinkSlot slot_;
};

}  // namespace tandro
