#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/audio_buffer.h"

struct SwrContext;

namespace murmelo {

// A stateful sample-rate converter (libswresample) from one float32 planar format to
// another. Feed every input frame exactly once with `convert`, in order, then call `drain`
// once for the filter's tail. The converter keeps its filter history between calls, so one
// converter serves a whole file or stream: chunk boundaries leave no seam.
//
// In total the converter emits floor(input frames × output rate ÷ input rate) frames: the
// tail from `drain` is trimmed or zero-extended to exactly that count.
class AudioConverter {
public:
    // Nothing when libswresample refuses the formats.
    static std::unique_ptr<AudioConverter> create(AudioFormat input, AudioFormat output);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AudioFormat& inputFormat() const { return input_; }
    const AudioFormat& outputFormat() const { return output_; }

    // Converts `frames` frames of the input planes; appends the output to `out` (one vector
    // per output channel). Returns false when libswresample fails.
    bool convert(const float* const* planes, std::uint32_t frames, std::vector<std::vector<float>>& out);
    // Flushes the filter's remaining output into `out`. Further calls add nothing.
    bool drain(std::vector<std::vector<float>>& out);

    std::int64_t inputFramesConsumed() const { return inputFrames_; }
    std::int64_t outputFramesProduced() const { return outputFrames_; }
    // The total frame count the converter answers for all input fed so far.
    std::int64_t expectedOutputFrames() const;

private:
    AudioConverter(AudioFormat input, AudioFormat output, SwrContext* context);
    bool run(const float* const* planes, int frames, std::vector<std::vector<float>>& out, bool flushing);

    AudioFormat input_;
    AudioFormat output_;
    SwrContext* context_;
    std::int64_t inputFrames_ = 0;
    std::int64_t outputFrames_ = 0;
    bool drained_ = false;
};

}  // namespace murmelo
