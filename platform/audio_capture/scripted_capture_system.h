#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture/audio_capture_system.h"
#include "platform/audio_capture/scripted_capture_engine.h"

namespace murmelo {

// An audio input side for tests: a device list set by the test, one capture format per device,
// and engines the test drives by hand. Every engine it makes stays reachable through `engines`.
class ScriptedCaptureSystem : public AudioCaptureSystem {
public:
    ScriptedCaptureSystem() = default;

    std::optional<std::vector<CaptureDevice>> devices() const override;
    std::unique_ptr<AudioCaptureEngine> makeEngine() override;

    // The device list; nothing makes the registry unreadable.
    void setDevices(std::optional<std::vector<CaptureDevice>> devices);
    // The input device used by engines that are told no device.
    void setDefaultDevice(std::optional<std::uint32_t> deviceId);
    // The format a device captures in (48 kHz mono unless set).
    void setFormat(std::uint32_t deviceId, CaptureFormat format);
    CaptureFormat format(std::optional<std::uint32_t> deviceId) const;
    bool hasInputDevice(std::uint32_t deviceId) const;
    std::optional<std::uint32_t> defaultDevice() const;

    // The next engine start fails with this message.
    void failNextStart(std::string message);
    std::optional<std::string> takeStartFailure();

    // Engines made so far, oldest first; an engine destroyed by its user is left out.
    std::vector<ScriptedCaptureEngine*> engines() const;
    ScriptedCaptureEngine* lastEngine() const;
    // How many engines were ever made.
    int engineCount() const;
    void forget(ScriptedCaptureEngine* engine);

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<CaptureDevice>> devices_ = std::vector<CaptureDevice>{};
    std::optional<std::uint32_t> defaultDevice_;
    std::map<std::uint32_t, CaptureFormat> formats_;
    std::optional<std::string> startFailure_;
    std::vector<ScriptedCaptureEngine*> engines_;
    int made_ = 0;
};

}  // namespace murmelo
