#include <gtest/gtest.h>

#include "platform/audio_capture/audio_capture_error.h"
#include "platform/audio_capture/port_audio_capture_system.h"

namespace murmelo {
namespace {

// The real PortAudio side on whatever this machine has: the registry is readable, ids are the
// devices' order, and an engine either captures from an input device or refuses clearly.
TEST(PortAudioCaptureTest, ListsDevicesAndRefusesMissingInputsClearly) {
    // A system of its own: PortAudio lists the devices once per initialisation.
    auto system = std::make_shared<PortAudioCaptureSystem>();
    const auto devices = system->devices();
    ASSERT_TRUE(devices.has_value());
    for (std::size_t i = 0; i < devices->size(); ++i) EXPECT_EQ((*devices)[i].id, i);

    auto engine = system->makeEngine();
    EXPECT_NE(engine->setCurrentDevice(0x7fff0000u), 0);  // no such device
    for (const auto& device : *devices) {
        if (device.inputChannels == 0) {
            EXPECT_NE(engine->setCurrentDevice(device.id), 0) << device.name;
        }
    }
    const CaptureFormat format = engine->inputFormat();
    if (format.channelCount == 0) {
        EXPECT_THROW(engine->start(), AudioCaptureError);
        EXPECT_FALSE(engine->isRunning());
    } else {
        EXPECT_GT(format.sampleRate, 0.0);
        EXPECT_LE(format.channelCount, 2u);
    }
    engine->stop();  // safe whether or not it ran
    engine->removeTap();
}

// Device names as the user knows them: ALSA's hardware suffix dropped, the
// sound server's aliases told apart from devices.
TEST(PortAudioCaptureTest, DefaultInputNamesReadAsTheDevice) {
    const struct {
        const char* raw;
        const char* shown;
        bool alias;
    } cases[] = {
        {"HDA Intel PCH: ALC257 Analog (hw:0,0)", "HDA Intel PCH: ALC257 Analog", false},
        {"USB Audio Device: - (hw:2,0)", "USB Audio Device: -", false},
        {"Jabra Link 380", "Jabra Link 380", false},
        {"default", "default", true},
        {"pulse", "pulse", true},
        {"pipewire", "pipewire", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortAudioCaptureSystem::displayName(c.raw), c.shown) << c.raw;
        EXPECT_EQ(PortAudioCaptureSystem::isAlias(c.raw), c.alias) << c.raw;
    }
    // Whatever this machine has, an alias is never shown as the device.
    auto system = std::make_shared<PortAudioCaptureSystem>();
    if (const auto name = system->defaultInputName()) {
        EXPECT_FALSE(PortAudioCaptureSystem::isAlias(*name)) << *name;
        EXPECT_EQ(name->find("(hw:"), std::string::npos) << *name;
    }
}

}  // namespace
}  // namespace murmelo
