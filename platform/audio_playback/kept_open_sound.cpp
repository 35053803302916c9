/*
 * Decodes a whole file into one interleaved buffer and plays it through an output that keeps
 * running between plays. Playing only moves the read position to 0; render() copies from there and
 * fills up with silence once the buffer is used up. The position is shared with the output's
 * thread under the mutex, while the open flag belongs to the calling thread alone.
 */
#include "platform/audio_playback/kept_open_sound.h"

#include "platform/audio_playback/audio_file_reader.h"
#include "platform/audio_playback/port_audio_output.h"

#include <algorithm>

namespace tandro {

std::unique_ptr<KeptOpenSound> KeptOpenSound::open(const std::filesystem::path& file, std::unique_ptr<AudioOutput> output) {
    std::vector<float> interleaved;
    int sampleRate = 0;
    int channels = 0;
    try {
        AudioFileReader reader(file);
        sampleRate = reader.sampleRate();
        channels = reader.channelCount();
        std::vector<std::vector<float>> block;
        while (const std::size_t frames = reader.read(block, 4096)) {
            for (std::size_t frame = 0; frame < frames; ++frame) {
                // Frame f, channel c lands at index f * channels + c.
                for (int channel = 0; channel < channels; ++channel) interleaved.push_back(block[channel][frame]);
            }
        }
    } catch (...) {
        return nullptr;
    }
    if (sampleRate <= 0 || channels <= 0 || interleaved.empty()) return nullptr;
    if (!output) output = std::make_unique<PortAudioOutput>();
    return std::unique_ptr<KeptOpenSound>(new KeptOpenSound(std::move(interleaved), sampleRate, channels, std::move(output)));
}

KeptOpenSound::KeptOpenSound(std::vector<float> samples, int sampleRate, int channels, std::unique_ptr<AudioOutput> output)
    : samples_(std::move(samples)), sampleRate_(sampleRate), channels_(channels), output_(std::move(output)),
      position_(samples_.size()) {}

// Stops the output while the samples and the mutex that render() uses still exist.
KeptOpenSound::~KeptOpenSound() {
    close();
}

bool KeptOpenSound::play() {
    {
        std::lock_guard lock(mutex_);
        // Rewound before the output starts, so the first block already holds the beginning; an
        // output that is already open picks it up at its next block.
        position_ = 0;
    }
    if (open_) return true;
    open_ = output_->start(sampleRate_, channels_, [this](float* interleaved, std::size_t frames) {
        return render(interleaved, frames);
    });
    return open_;
}

void KeptOpenSound::close() {
    if (!open_) return;
    // Called without the mutex, since stopping waits for a render() that may need it.
    output_->stop();
    open_ = false;
    std::lock_guard lock(mutex_);
    position_ = samples_.size();
}

std::size_t KeptOpenSound::render(float* interleaved, std::size_t frames) {
    // Always the whole block: a short one would end the output.
    const std::size_t wanted = frames * static_cast<std::size_t>(channels_);
    std::lock_guard lock(mutex_);
    // position_ never passes samples_.size(), so the subtraction cannot wrap. With 10 samples left
    // and 256 stereo frames wanted, 10 are copied and 502 zeros follow.
    const std::size_t available = std::min(wanted, samples_.size() - position_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), available, interleaved);
    std::fill(interleaved + available, interleaved + wanted, 0.0f);
    position_ += available;
    return frames;
}

}  // namespace tandro
