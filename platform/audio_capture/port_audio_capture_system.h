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
    std::unique_ptr<AudioCaptureEngine> makeEngine() override;

private:
    bool initialised_ = false;
};

}  // namespace murmelo
