#include "platform/audio_capture/port_audio_capture_system.h"

#include <portaudio.h>

#include "platform/audio_capture/port_audio_capture_engine.h"

namespace murmelo {

PortAudioCaptureSystem::PortAudioCaptureSystem() : initialised_(Pa_Initialize() == paNoError) {}

PortAudioCaptureSystem::~PortAudioCaptureSystem() {
    if (initialised_) Pa_Terminate();
}

std::optional<std::vector<CaptureDevice>> PortAudioCaptureSystem::devices() const {
    if (!initialised_) return std::nullopt;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) return std::nullopt;
    std::vector<CaptureDevice> devices;
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        CaptureDevice device;
        device.id = static_cast<std::uint32_t>(index);
        if (info) {
            device.name = info->name ? info->name : "";
            device.inputChannels = info->maxInputChannels > 0 ? static_cast<std::uint32_t>(info->maxInputChannels) : 0;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::unique_ptr<AudioCaptureEngine> PortAudioCaptureSystem::makeEngine() {
    return std::make_unique<PortAudioCaptureEngine>();
}

std::shared_ptr<AudioCaptureSystem> AudioCaptureSystem::portAudio() {
    static const std::shared_ptr<AudioCaptureSystem> system = std::make_shared<PortAudioCaptureSystem>();
    return system;
}

}  // namespace murmelo
