#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <atomic>
#include <thread>

namespace tandro {

// The default audio input through PortAudio: one mono float stream at 48 kHz,
// read by a thread of its own (blocking reads), which delivers to the sink.
class PortAudioCaptureSource : public AudioCaptureSource {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr unsigned long kFramesPerRead = 480;  // 10 ms

    PortAudioCaptureSource() = default;
    ~PortAudioCaptureSource() override;
    PortAudioCaptureSource(const PortAudioCaptureSource&) = delete;
    PortAudioCaptureSource& operator=(const PortAudioCaptureSource&) = delete;

    double sampleRate() const override { return kSampleRate; }
    void start() override;
    void stop() override;
    bool isRunning() const override { return stream_ != nullptr; }
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_.setFailureHandler(std::move(handler)); }

private:
    void readLoop();

    void* stream_ = nullptr;  // PaStream
    std::atomic<bool> stopRequested_{false};
    std::thread reader_;
    CaptureSinkSlot slot_;
};

}  // namespace tandro
