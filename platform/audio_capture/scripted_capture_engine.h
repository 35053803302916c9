#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture/audio_capture_engine.h"

namespace murmelo {

class ScriptedCaptureSystem;

// A capture engine driven by its test instead of a device: `deliver` hands buffers to the tap
// on the calling thread while the engine runs, as an audio thread would. It records the calls
// made to it so a test can tell what its user did.
class ScriptedCaptureEngine : public AudioCaptureEngine {
public:
    struct Record {
        std::optional<std::uint32_t> device;  // absent: the default input
        int startCount = 0;
        int pauseCount = 0;
        int stopCount = 0;
        int resetCount = 0;
        int removeTapCount = 0;
        std::uint32_t tapBufferFrames = 0;
        CaptureFormat tapFormat;
    };

    explicit ScriptedCaptureEngine(ScriptedCaptureSystem& system);

    CaptureFormat inputFormat() const override;
    int setCurrentDevice(std::uint32_t deviceId) override;
    void installTap(std::uint32_t bufferFrames, CaptureFormat format, TapBlock block) override;
    void removeTap() override;
    void start() override;
    void pause() override;
    void stop() override;
    void reset() override;
    bool isRunning() const override { return running_.load(); }

    // Hands one buffer (one plane per channel, all of one length) to the tap when the engine runs
    // and has a tap; answers whether the tap was called. The buffer's rate is the tap format's
    // unless given.
    bool deliver(const std::vector<std::vector<float>>& planes, std::optional<double> sampleRate = std::nullopt);
    bool hasTap() const;
    Record record() const;

private:
    ScriptedCaptureSystem& system_;
    mutable std::mutex mutex_;
    std::mutex tapMutex_;
    Record record_;
    TapBlock tap_;
    std::atomic<bool> running_{false};
};

}  // namespace murmelo
