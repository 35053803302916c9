#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_capture/port_audio_capture_system.h"
#include "tests/support/loopback_start.h"

namespace murmelo {
namespace {

constexpr double kToneHz = 1000.0;

TEST(PulseLoopbackCaptureTest, ThePortAudioEngineTapsTheSystemMicrophone) {
    // A continuous 1 kHz tone at half scale.
    tandro::test::PulseLoopback loopback(
        [](std::int64_t n) { return 0.5f * float(std::sin(2.0 * M_PI * kToneHz * double(n) / 48000.0)); });
    TANDRO_START_LOOPBACK(loopback);

    // A system of its own, made after the server is up, so PortAudio lists its devices.
    PortAudioCaptureSystem system;
    const auto devices = system.devices();
    ASSERT_TRUE(devices.has_value());
    auto engine = system.makeEngine();
    const CaptureFormat format = engine->inputFormat();
    ASSERT_GT(format.channelCount, 0u) << "no default input device";

    std::mutex mutex;
    std::vector<float> captured;
    std::vector<std::uint32_t> sizes;
    engine->installTap(1600, format, [&](const CaptureBuffer& buffer) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(buffer.format.sampleRate, format.sampleRate);
        captured.insert(captured.end(), buffer.channels[0], buffer.channels[0] + buffer.frameLength);
        sizes.push_back(buffer.frameLength);
    });
    engine->start();
    EXPECT_TRUE(engine->isRunning());
    const auto enough = static_cast<std::size_t>(format.sampleRate);  // one second
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto count = [&] {
        std::lock_guard lock(mutex);
        return captured.size();
    };
    while (count() < enough && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    engine->pause();
    const std::size_t afterPause = count();
    engine->stop();
    engine->removeTap();
    EXPECT_EQ(count(), afterPause);  // nothing arrives once paused

    std::lock_guard lock(mutex);
    ASSERT_GE(captured.size(), enough);
    EXPECT_EQ(sizes.front(), 1600u);
    // The tone, at the device's rate: the second half of the capture (past any start-up silence)
    // has the tone's loudness and frequency.
    const std::size_t from = captured.size() / 2;
    double energy = 0.0;
    int crossings = 0;
    for (std::size_t i = from; i < captured.size(); ++i) {
        energy += captured[i] * captured[i];
        if (i > from && captured[i - 1] < 0.0f && captured[i] >= 0.0f) ++crossings;
    }
    const double rms = std::sqrt(energy / static_cast<double>(captured.size() - from));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.1);
    const double seconds = static_cast<double>(captured.size() - from) / format.sampleRate;
    EXPECT_NEAR(crossings / seconds, kToneHz, 30.0);
}

}  // namespace
}  // namespace murmelo
