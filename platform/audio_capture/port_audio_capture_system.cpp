/*
 * Lists PortAudio's devices, finds a default input name fit to show, and hands out capture
 * engines. The constructor records whether PortAudio came up; the device queries check that flag
 * first and give nullopt when it did not. defaultInputName() builds on devices() when the default
 * is only an alias. Callers share one instance through portAudio().
 */
#include "platform/audio_capture/port_audio_capture_system.h"

#include <portaudio.h>

#include "platform/port_audio/port_audio_library.h"

#include "platform/audio_capture/port_audio_capture_engine.h"

namespace murmelo {

PortAudioCaptureSystem::PortAudioCaptureSystem()
    : initialised_(tandro::PortAudioLibrary::initialize() == paNoError) {}

PortAudioCaptureSystem::~PortAudioCaptureSystem() {
    // Pa_Terminate may only answer an initialisation that succeeded, so a failed one skips it.
    if (initialised_) Pa_Terminate();
}

std::optional<std::vector<CaptureDevice>> PortAudioCaptureSystem::devices() const {
    if (!initialised_) return std::nullopt;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code. It gives nullopt, which keeps it apart from an
    // empty list.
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
        // An index without info still gets an entry, so positions in the list match PortAudio's
        // indexes.
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string PortAudioCaptureSystem::displayName(const std::string& deviceName) {
    std::string name = deviceName;
    const std::size_t hw = name.rfind("(hw:");
    // "USB Mic (hw:1,0)" becomes "USB Mic " here, and the trimming below takes the blank. A name
    // with text after the closing parenthesis is left whole.
    if (hw != std::string::npos && name.back() == ')') name.erase(hw);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!name.empty() && blank(name.back())) name.pop_back();
    std::size_t start = 0;
    while (start < name.size() && blank(name[start])) ++start;
    return name.substr(start);
}

bool PortAudioCaptureSystem::isAlias(const std::string& deviceName) {
    for (const char* alias : {"default", "pulse", "pipewire", "sysdefault", "dmix", "dsnoop"}) {
        if (deviceName == alias) return true;
    }
    return false;
}

std::optional<std::string> PortAudioCaptureSystem::defaultInputName() const {
    if (!initialised_) return std::nullopt;
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info || !info->name) return std::nullopt;
    if (!isAlias(info->name)) return displayName(info->name);
    const std::optional<std::vector<CaptureDevice>> all = devices();
    if (all) {
        for (const CaptureDevice& device : *all) {
            // Searches the full names, since displayName() removes the very suffix that marks a
            // hardware device.
            if (device.inputChannels > 0 && device.name.find("(hw:") != std::string::npos) return displayName(device.name);
        }
    }
    return std::nullopt;
}

std::unique_ptr<AudioCaptureEngine> PortAudioCaptureSystem::makeEngine() {
    return std::make_unique<PortAudioCaptureEngine>();
}

std::shared_ptr<AudioCaptureSystem> AudioCaptureSystem::portAudio() {
    // Made on the first call and kept until the program exits.
    static const std::shared_ptr<AudioCaptureSystem> system = std::make_shared<PortAudioCaptureSystem>();
    return system;
}

}  // namespace murmelo
