#pragma once

#include "platform/files/audio_file_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwrContext;

namespace tandro {

// Turns the frames an FFmpeg decoder gives into 32-bit float planes of one
// fixed output format: the channel layout and sample rate the file declared
// when it was opened. A stream may change its channel count, layout, sample
// rate or sample format part-way (concatenated ADTS, chained Ogg, an MP4 whose
// later packets carry their own headers); every frame is converted from its
// own parameters, so the output keeps its channel count and its time.
// Not thread-safe: one converter belongs to one reader.
class DecodedAudioConverter {
public:
    // Throws AudioFileError when the layout has no channels, and
    // UnsupportedSampleRateError when the rate is outside the supported range.
    DecodedAudioConverter(const AVChannelLayout& outputLayout, int outputRate);
    ~DecodedAudioConverter();
    DecodedAudioConverter(const DecodedAudioConverter&) = delete;
    DecodedAudioConverter& operator=(const DecodedAudioConverter&) = delete;

    int channelCount() const { return output_.nb_channels; }
    const AVChannelLayout& outputLayout() const { return output_; }
    int sampleRate() const { return outputRate_; }
    // How often the conversion was set up since it was made or reset: more than
    // once when the stream changed its parameters.
    int setUpsSinceReset() const { return setUps_; }

    // Appends `frame`'s samples in the output format to `planes` (resized to
    // the output channel count first). When the frame's parameters differ from
    // the previous frame's, what the previous set-up still holds is appended
    // first and the conversion is set up anew for this frame. Throws
    // AudioFileError when the frame cannot be converted (no channels, no rate,
    // a layout that cannot be mixed into the output's), UnsupportedSampleRateError
    // when its rate is outside the supported range.
    void convert(const AVFrame& frame, std::vector<std::vector<float>>& planes);
    // Appends the samples a rate conversion still holds; call once at the end
    // of the stream.
    void flush(std::vector<std::vector<float>>& planes);
    // Drops whatever is held and the set-up; for a jump to another position.
    void reset();

private:
    // Runs the current set-up over `input` (nullptr drains it) and appends the result.
    void run(const std::uint8_t* const* input, int frames, std::vector<std::vector<float>>& planes);
    // The frame's layout as the conversion takes it (the caller uninits it).
    AVChannelLayout inputLayoutOf(const AVFrame& frame) const;
    // Sets the conversion up for input of these parameters; takes over `layout`.
    void setUp(AVChannelLayout& layout, int rate, int format);

    AVChannelLayout output_{};
    int outputRate_ = 0;
    SwrContext* resampler_ = nullptr;
    // The parameters `resampler_` was set up for.
    AVChannelLayout inputLayout_{};
    int inputRate_ = 0;
    int inputFormat_ = -1;
    int setUps_ = 0;
};

}  // namespace tandro
