#pragma once

#include "platform/audio_playback/audio_output.h"

#include <atomic>
#include <thread>

namespace tandro {

// Plays through the default PortAudio output device. A thread of its own pulls
// blocks of frames and writes them to a blocking stream, so decoding never runs
// inside the device's real-time callback.
class PortAudioOutput : public AudioOutput {
public:
    static constexpr unsigned long kFramesPerBlock = 1024;

    PortAudioOutput() = default;
    ~PortAudioOutput() override;
    PortAudioOutput(const PortAudioOutput&) = delete;
    PortAudioOutput& operator=(const PortAudioOutput&) = delete;

    bool start(int sampleRate, int channels, Render render) override;
    void stop() override;

private:
    void closeStream();

    void* stream_ = nullptr;
    bool initialized_ = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> reachedEnd_{false};
    std::thread thread_;
};

}  // namespace tandro
