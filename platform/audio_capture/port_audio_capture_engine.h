#pragma once

#include <atomic>
#include <mutex>

#include "platform/audio_capture/audio_capture_engine.h"

namespace murmelo {

// A capture engine on one PortAudio input stream in callback mode: the stream's callback is
// the audio thread that calls the tap. The stream is opened at the first start with the tap's
// format and buffer size, stopped (kept open) by pause, and closed by stop.
class PortAudioCaptureEngine : public AudioCaptureEngine {
public:
    // PortAudio must be initialised while the engine lives.
    PortAudioCaptureEngine();
    ~PortAudioCaptureEngine() override;
    PortAudioCaptureEngine(const PortAudioCaptureEngine&) = delete;
    PortAudioCaptureEngine& operator=(const PortAudioCaptureEngine&) = delete;

    CaptureFormat inputFormat() const override;
    int setCurrentDevice(std::uint32_t deviceId) override;
    void installTap(std::uint32_t bufferFrames, CaptureFormat format, TapBlock block) override;
    void removeTap() override;
    void start() override;
    void pause() override;
    void stop() override;
    void reset() override;
    bool isRunning() const override { return running_.load(); }

    // Hands one buffer of the stream to the tap; called on PortAudio's callback thread.
    void deliver(const float* const* planes, unsigned long frames);

private:
    void closeStream();

    int device_;
    void* stream_ = nullptr;  // PaStream
    std::atomic<bool> running_{false};
    std::uint32_t bufferFrames_ = 0;
    CaptureFormat tapFormat_;
    std::mutex tapMutex_;  // held for each tap call, so removing the tap waits for it
    TapBlock tap_;
};

}  // namespace murmelo
