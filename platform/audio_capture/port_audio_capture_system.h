#pragma once

#include "platform/audio_capture/audio_capture_system.h"

namespace murmelo {

// The audio input side through PortAudio: devices are PortAudio's, in its device order, with
// their index as id; engines capture through PortAudio streams. PortAudio is initialised for
// the life of the system.
class PortAudioCaptureSystem : public AudioCaptureSystem {
public:
    PortAudioCaptureSystem();
    ~PortAudioCaptureSystem() override;
    PortAudioCaptureSystem(const PortAudioCaptureSystem&) = delete;
    PortAudioCaptureSystem& operator=(const PortAudioCaptureSystem&) = delete;

    std::optional<std::vector<CaptureDevice>> devices() const override;
    // PortAudio's default input. When that is one of the sound server's
    // aliases ("default", "pulse", "pipewire", "sysdefault"), the first
    // hardware input stands for it. ALSA's " (hw:0,0)" suffix is dropped.
    std::optional<std::string> defaultInputName() const override;
    std::unique_ptr<AudioCaptureEngine> makeEngine() override;

    // The user-facing part of a device name: without the "(hw:…)" suffix and
    // the surrounding blanks.
    static std::string displayName(const std::string& deviceName);
    // Whether `deviceName` is an alias of the sound server, not a device.
    static bool isAlias(const std::string& deviceName);

private:
    bool initialised_ = false;
};

}  // namespace murmelo
