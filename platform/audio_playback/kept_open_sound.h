#pragma once

#include "platform/audio_playback/audio_output.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace tandro {

// A short sound played again and again through one output that stays open between plays: the
// output renders silence while the sound is not playing. Opening a device for every play costs
// time and, on many desktops, a burst of audio-server messages. The sound is decoded whole when
// opened. Methods are called from one thread; the output renders from its own.
class KeptOpenSound {
public:
    // Decodes `file`; nullptr when it cannot be read. The default device through PortAudio when
    // no output is given.
    static std::unique_ptr<KeptOpenSound> open(const std::filesystem::path& file,
                                               std::unique_ptr<AudioOutput> output = nullptr);
    ~KeptOpenSound();
    KeptOpenSound(const KeptOpenSound&) = delete;
    KeptOpenSound& operator=(const KeptOpenSound&) = delete;

    // Plays the sound from its beginning (cutting off a play under way); opens the output when it
    // is not open. Answers false when the output cannot start.
    bool play();
    // Closes the output; the next play opens it again.
    void close();

private:
    KeptOpenSound(std::vector<float> samples, int sampleRate, int channels, std::unique_ptr<AudioOutput> output);
    std::size_t render(float* interleaved, std::size_t frames);

    std::vector<float> samples_;  // interleaved
    int sampleRate_;
    int channels_;
    std::unique_ptr<AudioOutput> output_;
    bool open_ = false;
    std::mutex mutex_;           // guards position_ against the render thread
    std::size_t position_ = 0;   // next sample index; samples_.size() when silent
};

}  // namespace tandro
