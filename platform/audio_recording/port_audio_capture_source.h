#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <atomic>
#include <memory>
#include <thread>

namespace tandro {

// The default audio input through PortAudio: one mono float stream at 48 kHz,
// read by a thread of its own (blocking reads), which delivers to the sink.
//
// Opening the device can take a while (the sound server answers in its own
// time), so it happens on the reading thread: `start` returns at once. `stop`
// waits for that thread to close the device and end, so nothing of the run is
// left behind it. A device that cannot be opened, or stops delivering, is
// reported to the failure handler. While the thread runs it holds a shared
// owner of the source (when a shared_ptr owns it), so a handler or sink that
// drops the last other owner cannot destroy the source under it.
class PortAudioCaptureSource : public AudioCaptureSource,
                               public std::enable_shared_from_this<PortAudioCaptureSource> {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr unsigned long kFramesPerRead = 480;  // 10 ms

    PortAudioCaptureSource() = default;
    ~PortAudioCaptureSource() override;
    PortAudioCaptureSource(const PortAudioCaptureSource&) = delete;
    PortAudioCaptureSource& operator=(const PortAudioCaptureSource&) = delete;

    double sampleRate() const override { return kSampleRate; }
    // Starts opening the device and returns; never throws for the device.
    void start() override;
    void stop() override;
    bool isRunning() const override { return running_; }
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_.setFailureHandler(std::move(handler)); }

private:
    void run(const std::shared_ptr<std::atomic<bool>>& stopRequested);
    // Waits for the reading thread of the last run to end, unless called on it.
    void finishReader();

    std::atomic<bool> running_{false};
    std::shared_ptr<std::atomic<bool>> stopRequested_;  // of the current run
    std::thread reader_;
    CaptureSinkSlot slot_;
};

}  // namespace tandro
