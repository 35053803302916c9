/*
 * Turns stretches of FFmpeg audio frames into mono float samples at one rate, appended to the
 * caller's vector. Consecutive pieces of the same format, rate and channel layout form a run that
 * shares one resampler, so its filter carries on across frame borders. Each piece is checked,
 * converted to float planes and averaged into one channel; a piece of another kind first closes
 * the open run. The input and output counts of the run hold its length to what its input amounts
 * to at the output rate. After the last piece the caller has to finish the run, or the samples
 * still in the filter are missing.
 */
#include "platform/audio_recording/mono_frame_converter.h"

#include "platform/audio_decoding/unsupported_sample_rate_error.h"
#include "platform/files/audio_file_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <string>

namespace tandro {

namespace {

// libswresample handles at most this many channels.
constexpr int kMaxChannels = 64;

std::string describe(int format, int channels, int rate) {
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return std::to_string(channels) + "-channel " + (name ? name : "unknown") + " audio at " + std::to_string(rate) +
           " Hz";
}

}  // namespace

// Zero or a negative rate means none is set: the first piece with samples then decides it, for
// later runs too.
MonoFrameConverter::MonoFrameConverter(int rate) : rate_(std::max(0, rate)) {}

MonoFrameConverter::~MonoFrameConverter() {
    swr_free(&resampler_);
}

// Throws away what the previous resampler still holds, so an open run has to be finished before
// this.
void MonoFrameConverter::start(const AVFrame& frame, const Kind& kind) {
    swr_free(&resampler_);
    AVChannelLayout layout{};
    // A layout that is unspecified, invalid or cannot be copied is replaced by the default one for
    // the channel count.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0 ||
        av_channel_layout_copy(&layout, &frame.ch_layout) < 0) {
        av_channel_layout_uninit(&layout);
        av_channel_layout_default(&layout, kind.channels);
    }
    // The same layout in and out: the channels are only converted to float
    // planes here, and averaged afterwards, whatever their layout names.
    int result = swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_FLTP, rate_, &layout,
                                     static_cast<AVSampleFormat>(kind.format), kind.rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (result >= 0) result = swr_init(resampler_);
    if (result < 0) {
        // Leaves no resampler behind, so the next piece tries a fresh start instead of using one
        // that failed to open.
        swr_free(&resampler_);
        throw AudioFileError(describe(kind.format, kind.channels, kind.rate) + " cannot be converted");
    }
    kind_ = kind;
    runInput_ = 0;
    runOutput_ = 0;
}

void MonoFrameConverter::convert(const AVFrame& frame, int first, int count, std::vector<float>& out) {
    const int channels = frame.ch_layout.nb_channels;
    if (channels < 1) throw AudioFileError("a piece of its audio has no channels");
    if (channels > kMaxChannels) {
        throw AudioFileError("a piece of its audio has " + std::to_string(channels) + " channels, more than can be mixed");
    }
    if (frame.sample_rate < 1) throw AudioFileError("a piece of its audio has no sample rate");
    UnsupportedSampleRateError::check(frame.sample_rate);
    if (frame.format < 0 || av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format)) <= 0) {
        throw AudioFileError("a piece of its audio has an unknown sample format");
    }
    // The range is cut to the frame: of 1024 samples, first 1000 and count 100 leave 24.
    first = std::clamp(first, 0, std::max(0, frame.nb_samples));
    count = std::clamp(count, 0, frame.nb_samples - first);
    if (count == 0) return;
    if (rate_ == 0) rate_ = frame.sample_rate;

    Kind kind;
    kind.format = frame.format;
    kind.rate = frame.sample_rate;
    kind.channels = channels;
    kind.order = frame.ch_layout.order;
    // The mask shares a union with other layout data, so it is read only for the native order.
    kind.mask = frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask : 0;
    if (!resampler_ || !(kind == kind_)) {
        // The old run's tail has to go out before the new run's first samples, and start would
        // discard it.
        finish(out);
        start(frame, kind);
    }

    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int bytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    std::vector<const std::uint8_t*> input(planar ? static_cast<std::size_t>(channels) : 1);
    for (std::size_t plane = 0; plane < input.size(); ++plane) {
        // Packed samples interleave the channels in one plane: for 16-bit stereo, first 10 skips
        // 40 bytes, but 20 in each plane when planar.
        input[plane] = frame.extended_data[plane] + std::size_t(first) * std::size_t(bytes) * (planar ? 1 : std::size_t(channels));
    }
    const int room = swr_get_out_samples(resampler_, count);
    if (room < 0) throw AudioFileError(describe(kind.format, kind.channels, kind.rate) + " cannot be converted");
    planes_.resize(static_cast<std::size_t>(channels));
    std::vector<std::uint8_t*> output(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        planes_[c].resize(static_cast<std::size_t>(std::max(room, 1)));
        output[c] = reinterpret_cast<std::uint8_t*>(planes_[c].data());
    }
    const int got = swr_convert(resampler_, output.data(), room, input.data(), count);
    if (got < 0) throw AudioFileError(describe(kind.format, kind.channels, kind.rate) + " cannot be converted");
    // Counted before mixing, because mix works out from it how much output the run may have so
    // far.
    runInput_ += count;
    mix(got, out);
}

void MonoFrameConverter::mix(int frames, std::vector<float>& out) {
    // A run never gives more than its length at the output rate.
    const std::int64_t length = av_rescale_rnd(runInput_, rate_, kind_.rate, AV_ROUND_NEAR_INF);
    // For example, 1024 samples at 44100 Hz allow 372 at 16000 Hz; with 370 already out, at most 2
    // more are taken.
    const int take = static_cast<int>(std::clamp<std::int64_t>(length - runOutput_, 0, frames));
    const std::size_t channels = planes_.size();
    const float share = 1.0f / float(channels);
    for (int i = 0; i < take; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += channels == 1 ? planes_[c][i] : planes_[c][i] * share;
        out.push_back(sum);
    }
    runOutput_ += take;
}

// Without an open run this does nothing, so a second call adds no samples.
void MonoFrameConverter::finish(std::vector<float>& out) {
    if (!resampler_) return;
    if (kind_.rate != rate_) {
        std::vector<std::uint8_t*> output(planes_.size());
        for (int round = 0; round < 64; ++round) {
            const int room = swr_get_out_samples(resampler_, 0);
            if (room <= 0) break;
            for (std::size_t c = 0; c < planes_.size(); ++c) {
                planes_[c].resize(static_cast<std::size_t>(room));
                output[c] = reinterpret_cast<std::uint8_t*>(planes_[c].data());
            }
            // Null input makes the resampler give out what its filter holds back.
            const int got = swr_convert(resampler_, output.data(), room, nullptr, 0);
            if (got <= 0) break;
            mix(got, out);
        }
    }
    // The filter's tail may fall a sample or two short of the run's length.
    const std::int64_t length = av_rescale_rnd(runInput_, rate_, kind_.rate, AV_ROUND_NEAR_INF);
    if (runOutput_ < length) out.insert(out.end(), static_cast<std::size_t>(length - runOutput_), 0.0f);
    swr_free(&resampler_);
    runInput_ = 0;
    runOutput_ = 0;
}

}  // namespace tandro
