#pragma once

#include "platform/audio_playback/audio_output.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace tandro {

// An output with no sound device: frames move only when its owner pulls them,
// so tests decide exactly how much audio has "played".
class NullAudioOutput : public AudioOutput {
public:
    bool start(int sampleRate, int channels, Render render) override;
    void stop() override;

    // Pulls up to `frames` frames as a device would; answers how many came.
    // Appends them to `samples` (interleaved) when given. Pulls nothing while
    // stopped; a short pull (the end of the audio) stops the output.
    std::size_t pull(std::size_t frames, std::vector<float>* samples = nullptr);

    bool isRunning() const;
    int sampleRate() const;
    int channels() const;
    // Every frame pulled since the output was made.
    std::size_t framesPulled() const;

private:
    mutable std::mutex mutex_;
    Render render_;
    bool running_ = false;
    int sampleRate_ = 0;
    int channels_ = 0;
    std::size_t framesPulled_ = 0;
};

}  // namespace tandro
