#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture/audio_capture_engine.h"
#include "platform/audio_capture/capture_device.h"

namespace murmelo {

// The machine's audio input side: its device registry and a factory of capture engines.
// Tests replace it with a scripted system.
class AudioCaptureSystem {
public:
    virtual ~AudioCaptureSystem() = default;

    // Every audio device in the registry's order, input-capable or not; nothing when the
    // registry cannot be read.
    virtual std::optional<std::vector<CaptureDevice>> devices() const = 0;
    // The name of the default input device as the user knows it; nothing when
    // there is none or the registry cannot be read.
    virtual std::optional<std::string> defaultInputName() const { return std::nullopt; }
    // A new engine on the default input device.
    virtual std::unique_ptr<AudioCaptureEngine> makeEngine() = 0;

    // The PortAudio system, shared by the process.
    static std::shared_ptr<AudioCaptureSystem> portAudio();
};

}  // namespace murmelo
