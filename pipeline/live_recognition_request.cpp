/*
 * Passes audio from a capturing thread to a recognising one through one mono buffer, with a mutex
 * guarding the samples, the rate and the end flag. Appending mixes and adds, taking waits and
 * empties, and ending the audio wakes a waiting taker even when nothing is pending.
 */
#include "pipeline/live_recognition_request.h"

namespace tandro {

void LiveRecognitionRequest::append(const murmelo::CaptureBuffer& buffer) {
    const std::uint32_t channels = buffer.format.channelCount;
    if (channels == 0 || buffer.channels.empty() || buffer.frameLength == 0) return;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        // The first accepted buffer fixes the rate for good; take() does not reset it.
        if (sampleRate_ == 0.0) sampleRate_ = buffer.format.sampleRate;
        if (buffer.format.sampleRate != sampleRate_) return;
        const std::size_t start = samples_.size();
        // The new frames start at zero because the planar branch adds each plane onto them: 0.2
        // and 0.6 sum to 0.8, then halve to 0.4.
        samples_.resize(start + buffer.frameLength, 0.0f);
        if (buffer.format.interleaved) {
            const float* data = buffer.channels.front();
            for (std::uint32_t frame = 0; frame < buffer.frameLength; ++frame) {
                float sum = 0.0f;
                for (std::uint32_t c = 0; c < channels; ++c) sum += data[frame * channels + c];
                samples_[start + frame] = sum / static_cast<float>(channels);
            }
        } else {
            const auto planes = static_cast<std::uint32_t>(buffer.channels.size());
            for (std::uint32_t c = 0; c < planes; ++c) {
                const float* plane = buffer.channels[c];
                for (std::uint32_t frame = 0; frame < buffer.frameLength; ++frame) samples_[start + frame] += plane[frame];
            }
            if (planes > 1) {
                for (std::size_t i = start; i < samples_.size(); ++i) samples_[i] /= static_cast<float>(planes);
            }
        }
    }
    changed_.notify_all();
}

void LiveRecognitionRequest::endAudio() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool LiveRecognitionRequest::isAudioEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

LiveRecognitionRequest::Pending LiveRecognitionRequest::take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // A requested stop also ends the wait, perhaps with no samples and `ended` false, so callers
    // check their token.
    changed_.wait(lock, stop, [this] { return ended_ || !samples_.empty(); });
    Pending pending;
    pending.sampleRate = sampleRate_;
    pending.samples.swap(samples_);
    pending.ended = ended_;
    return pending;
}

}  // namespace tandro
