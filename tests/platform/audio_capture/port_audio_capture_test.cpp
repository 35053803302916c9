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

}  // namespace
}  // namespace murmelo
