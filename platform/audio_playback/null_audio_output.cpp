/*
 * Stands in for a device by keeping the render function and calling it only from pull(), on the
 * puller's own thread. start() arms it; stop() or a short pull disarms it and drops the function.
 * The mutex guards the state but is not held during rendering.
 */
#include "platform/audio_playback/null_audio_output.h"

namespace tandro {

bool NullAudioOutput::start(int sampleRate, int channels, Render render) {
    std::lock_guard lock(mutex_);
    if (sampleRate < 1 || channels < 1) return false;
    render_ = std::move(render);
    sampleRate_ = sampleRate;
    channels_ = channels;
    running_ = true;
    return true;
}

void NullAudioOutput::stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
    render_ = nullptr;
}

std::size_t NullAudioOutput::pull(std::size_t frames, std::vector<float>* samples) {
    Render render;
    int channels = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return 0;
        // Copied so that the call below runs without the lock: the function may then query or stop
        // this output, and the copy outlives the clearing of render_.
        render = render_;
        channels = channels_;
    }
    std::vector<float> block(frames * static_cast<std::size_t>(channels));
    const std::size_t got = render(block.data(), frames);
    std::lock_guard lock(mutex_);
    framesPulled_ += got;
    // Asking for 512 stereo frames and getting 300 stops the output and appends 600 values, not
    // the unfilled rest.
    if (got < frames) {
        running_ = false;
        render_ = nullptr;
    }
    if (samples) samples->insert(samples->end(), block.begin(), block.begin() + got * channels);
    return got;
}

bool NullAudioOutput::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int NullAudioOutput::sampleRate() const {
    std::lock_guard lock(mutex_);
    return sampleRate_;
}

int NullAudioOutput::channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
}

std::size_t NullAudioOutput::framesPulled() const {
    std::lock_guard lock(mutex_);
    return framesPulled_;
}

}  // namespace tandro
