/*
 * Keeps planar float audio in planes of a fixed capacity and tracks how many leading frames hold
 * sound. A buffer can start empty at a given capacity and be filled by appending, or be built full
 * from existing planes. Appending writes just after frameLength_, which stays at or below
 * frameCapacity_.
 */
#include "engine/audio/audio_buffer.h"

#include <algorithm>

#include "engine/support/logging.h"

namespace murmelo {

AudioBuffer::AudioBuffer(AudioFormat format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity), planes_(format.channelCount, std::vector<float>(frameCapacity)) {}

AudioBuffer AudioBuffer::fromPlanes(AudioFormat format, std::vector<std::vector<float>> planes) {
    AudioBuffer buffer;
    planes.resize(format.channelCount);
    std::size_t frames = planes.empty() ? 0 : planes[0].size();
    // The first plane sets the length: with planes of 100 and 80 frames, the second gains 20
    // frames of silence.
    for (auto& plane : planes) plane.resize(frames, 0.0f);
    buffer.format_ = format;
    buffer.frameCapacity_ = static_cast<std::uint32_t>(frames);
    buffer.frameLength_ = buffer.frameCapacity_;
    buffer.planes_ = std::move(planes);
    return buffer;
}

void AudioBuffer::setFrameLength(std::uint32_t length) { frameLength_ = std::min(length, frameCapacity_); }

bool AudioBuffer::appendContents(const AudioBuffer& source, std::int64_t startingFrame, std::uint32_t frameCount) {
    if (!(source.format_ == format_)) {
        Logging::debug("Format mismatch");
        return false;
    }
    if (startingFrame < 0 || static_cast<std::int64_t>(source.frameLength_) < startingFrame + frameCount) {
        Logging::error("Insufficient audio in buffer");
        return false;
    }
    if (!hasChannelData() || !source.hasChannelData()) {
        Logging::error("Failed to access float channel data");
        return false;
    }
    std::uint32_t count = frameCount;
    // With a capacity of 100 and 90 frames held, a request for 30 copies 10 and answers false. The
    // subtraction cannot wrap, because the length never exceeds the capacity.
    if (frameCapacity_ - frameLength_ < frameCount) {
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        count = frameCapacity_ - frameLength_;
    }
    for (std::uint32_t c = 0; c < format_.channelCount; ++c) {
        const float* from = source.channel(c) + startingFrame;
        std::copy(from, from + count, planes_[c].begin() + frameLength_);
    }
    frameLength_ += count;
    return count == frameCount;
}

}  // namespace murmelo
