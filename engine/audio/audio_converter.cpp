/*
 * Resamples planar float audio through one libswresample context that lives as long as the
 * converter. Both convert and drain go through run, which appends to the caller's planes and
 * counts frames in and out. Those two counts let drain correct the total at the end, so input has
 * to be finished before it is called: convert refuses anything after that.
 */
#include "engine/audio/audio_converter.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace murmelo {

std::unique_ptr<AudioConverter> AudioConverter::create(AudioFormat input, AudioFormat output) {
    // libswresample takes whole rates. expectedOutputFrames rounds the same way, so its count
    // matches the ratio the context really uses.
    const auto inRate = static_cast<int>(std::lround(input.sampleRate));
    const auto outRate = static_cast<int>(std::lround(output.sampleRate));
    if (inRate <= 0 || outRate <= 0 || input.channelCount == 0 || output.channelCount == 0) return nullptr;
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, static_cast<int>(input.channelCount));
    av_channel_layout_default(&outLayout, static_cast<int>(output.channelCount));
    SwrContext* context = nullptr;
    int rc = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_FLTP, outRate, &inLayout, AV_SAMPLE_FMT_FLTP,
                                 inRate, 0, nullptr);
    // The context holds its own copies of the layouts, so they can be released whether or not the
    // allocation succeeded.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !context) {
        swr_free(&context);
        return nullptr;
    }
    if (swr_init(context) < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(input, output, context));
}

AudioConverter::AudioConverter(AudioFormat input, AudioFormat output, SwrContext* context)
    : input_(input), output_(output), context_(context) {}

AudioConverter::~AudioConverter() { swr_free(&context_); }

std::int64_t AudioConverter::expectedOutputFrames() const {
    const auto inRate = std::llround(input_.sampleRate);
    const auto outRate = std::llround(output_.sampleRate);
    // The product is formed in 128 bits so that a long recording cannot overflow it. From 44100 to
    // 16000 Hz, 1000 input frames give 362.8, cut to 362. The divisor is not zero, since create
    // refuses such rates.
    return static_cast<std::int64_t>((static_cast<__int128>(inputFrames_) * outRate) / inRate);
}

bool AudioConverter::convert(const float* const* planes, std::uint32_t frames, std::vector<std::vector<float>>& out) {
    if (drained_) return false;
    if (frames == 0) return true;
    return run(planes, static_cast<int>(frames), out, false);
}

bool AudioConverter::drain(std::vector<std::vector<float>>& out) {
    if (drained_) return true;
    // Set before the flush, so that convert takes no more input even when the flush fails.
    drained_ = true;
    if (!run(nullptr, 0, out, true)) return false;
    // Settle the total on exactly floor(input × out rate ÷ in rate) frames.
    const std::int64_t expected = expectedOutputFrames();
    out.resize(output_.channelCount);
    if (outputFrames_ > expected) {
        const auto extra = static_cast<std::size_t>(outputFrames_ - expected);
        // Frames can be cut only from what `out` still holds, hence the limit to the plane's size.
        for (auto& plane : out) plane.resize(plane.size() - std::min(extra, plane.size()));
    } else if (outputFrames_ < expected) {
        const auto missing = static_cast<std::size_t>(expected - outputFrames_);
        for (auto& plane : out) plane.resize(plane.size() + missing, 0.0f);
    }
    outputFrames_ = expected;
    return true;
}

bool AudioConverter::run(const float* const* planes, int frames, std::vector<std::vector<float>>& out, bool flushing) {
    out.resize(output_.channelCount);
    // A null input asks libswresample to flush; while converting, later rounds pass the
    // same (non-null) pointers with a count of 0, which only collects buffered output.
    static const float silence = 0.0f;
    std::vector<const float*> idle(input_.channelCount, &silence);
    auto** inputs = reinterpret_cast<const std::uint8_t**>(const_cast<const float**>(planes));
    auto** noInput = reinterpret_cast<const std::uint8_t**>(idle.data());
    std::vector<std::size_t> base(output_.channelCount);
    std::vector<std::uint8_t*> targets(output_.channelCount);
    bool first = true;
    while (true) {
        // The first round brings the new input; later rounds bring none and ask only for what is
        // still buffered.
        const int bound = swr_get_out_samples(context_, first ? frames : 0);
        if (bound < 0) return false;
        // The extra 256 keeps the room above zero. With a room of 0, a round that produced 0
        // frames would not count as short, and the loop would not end.
        const int room = std::max(bound, 0) + 256;
        for (std::uint32_t c = 0; c < output_.channelCount; ++c) {
            base[c] = out[c].size();
            out[c].resize(base[c] + static_cast<std::size_t>(room));
            // Taken afresh each round, because the resize may have moved the plane's storage.
            targets[c] = reinterpret_cast<std::uint8_t*>(out[c].data() + base[c]);
        }
        const std::uint8_t** source = flushing ? nullptr : (first ? inputs : noInput);
        const int produced = swr_convert(context_, targets.data(), room, source, first ? frames : 0);
        if (produced < 0) {
            // Removes the room added for this round, so that unfilled frames are not left behind
            // as audio. Output of earlier rounds stays.
            for (std::uint32_t c = 0; c < output_.channelCount; ++c) out[c].resize(base[c]);
            return false;
        }
        for (std::uint32_t c = 0; c < output_.channelCount; ++c) out[c].resize(base[c] + static_cast<std::size_t>(produced));
        outputFrames_ += produced;
        if (first) inputFrames_ += frames;
        first = false;
        // A short round means nothing more is ready. A completely filled one may have left output
        // behind, so another round follows.
        if (produced < room) break;
    }
    return true;
}

}  // namespace murmelo
