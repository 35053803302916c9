#pragma once

#include <cstdint>
#include <vector>

namespace murmelo {

// Format of a PCM buffer: 32-bit float samples, one plane per channel.
struct AudioFormat {
    double sampleRate = 16000.0;
    std::uint32_t channelCount = 1;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A PCM buffer: float32, non-interleaved planes of `frameCapacity` frames, of which the first
// `frameLength` hold audio.
class AudioBuffer {
public:
    AudioBuffer() = default;
    AudioBuffer(AudioFormat format, std::uint32_t frameCapacity);
    // A full buffer over the given planes (one per channel, all of the same length).
    static AudioBuffer fromPlanes(AudioFormat format, std::vector<std::vector<float>> planes);

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t length);

    float* channel(std::uint32_t index) { return planes_[index].data(); }
    const float* channel(std::uint32_t index) const { return planes_[index].data(); }
    bool hasChannelData() const { return !planes_.empty(); }

    // Appends `frameCount` frames of `source`, from `startingFrame`, after this buffer's last
    // frame. Refuses (false, nothing copied) a different format or a source that lacks those
    // frames. When this buffer lacks room, copies what fits and answers false: true means
    // every frame asked for was appended.
    bool appendContents(const AudioBuffer& source, std::int64_t startingFrame, std::uint32_t frameCount);

private:
    AudioFormat format_;
    std::uint32_t frameCapacity_ = 0;
    std::uint32_t frameLength_ = 0;
    std::vector<std::vector<float>> planes_;
};

}  // namespace murmelo
