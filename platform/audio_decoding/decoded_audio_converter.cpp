/*
 * Converts decoded FFmpeg frames through libswresample into float planes of one fixed layout and
 * rate. convert() compares each frame's parameters with the current set-up; when they differ it
 * drains the old resampler, resets and sets up a new one before run() appends the samples. The
 * caller flushes at the end of the stream and resets after a jump. The object owns the resampler
 * and both stored layouts.
 */
#include "platform/audio_decoding/decoded_audio_converter.h"

#include "platform/audio_decoding/ffmpeg_error.h"
#include "platform/audio_decoding/unsupported_sample_rate_error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <string>

namespace tandro {

namespace {

// Gives text for error messages, such as "2 channels (stereo) at 44100 Hz in fltp". A negative
// format leaves the last part out, as is done for the output side.
std::string describe(const AVChannelLayout& layout, int rate, int format) {
    char name[64] = {};
    av_channel_layout_describe(&layout, name, sizeof name);
    std::string text = std::to_string(layout.nb_channels) + (layout.nb_channels == 1 ? " channel (" : " channels (") +
                       name + ") at " + std::to_string(rate) + " Hz";
    if (format >= 0) {
        const char* formatName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
        text += std::string(" in ") + (formatName ? formatName : "an unknown sample format");
    }
    return text;
}

}  // namespace

DecodedAudioConverter::DecodedAudioConverter(const AVChannelLayout& outputLayout, int outputRate)
    : outputRate_(outputRate) {
    if (outputLayout.nb_channels < 1 || outputRate < 1) {
        throw AudioFileError("the audio stream declares no channels or no sample rate");
    }
    // Checked before output_ is filled, because the destructor does not run when a constructor
    // throws.
    UnsupportedSampleRateError::check(outputRate);
    // A layout that names no speakers is taken as the usual one of its channel count.
    if (outputLayout.order == AV_CHANNEL_ORDER_NATIVE || outputLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_copy(&output_, &outputLayout);
    } else {
        // Other orders, such as custom maps, are replaced by the default layout for the same
        // number of channels.
        av_channel_layout_default(&output_, outputLayout.nb_channels);
    }
}

DecodedAudioConverter::~DecodedAudioConverter() {
    swr_free(&resampler_);
    av_channel_layout_uninit(&inputLayout_);
    av_channel_layout_uninit(&output_);
}

void DecodedAudioConverter::reset() {
    swr_free(&resampler_);
    av_channel_layout_uninit(&inputLayout_);
    inputRate_ = 0;
    // No valid sample format is negative, so this matches no frame.
    inputFormat_ = -1;
    setUps_ = 0;
}

AVChannelLayout DecodedAudioConverter::inputLayoutOf(const AVFrame& frame) const {
    if (frame.ch_layout.nb_channels < 1 || frame.sample_rate < 1 || frame.format < 0) {
        throw AudioFileError("a decoded frame declares no channels, no sample rate or no sample format");
    }
    // Channels that name no speakers are the output's own when there are as many:
    // they are copied as they stand, not mixed by a guessed layout.
    const bool sameChannels = frame.ch_layout.nb_channels == output_.nb_channels &&
                              (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
                               output_.order == AV_CHANNEL_ORDER_UNSPEC);
    AVChannelLayout layout{};
    // A deep copy: a custom channel map gets its own memory, which the caller must release.
    const int rc = av_channel_layout_copy(&layout, sameChannels ? &output_ : &frame.ch_layout);
    if (rc < 0) throw AudioFileError("cannot convert the samples: " + ffmpegErrorText(rc));
    return layout;
}

void DecodedAudioConverter::convert(const AVFrame& frame, std::vector<std::vector<float>>& planes) {
    planes.resize(static_cast<std::size_t>(output_.nb_channels));
    if (frame.nb_samples <= 0) return;
    // A later part at a rate outside the supported range is refused like a file
    // that opens at one: converting it would take unbounded memory.
    if (frame.sample_rate >= 1) UnsupportedSampleRateError::check(frame.sample_rate);
    // This copy is released on every path: here when the set-up still fits or something throws,
    // otherwise by passing to setUp().
    AVChannelLayout layout = inputLayoutOf(frame);
    if (!resampler_ || av_channel_layout_compare(&layout, &inputLayout_) != 0 || frame.sample_rate != inputRate_ ||
        frame.format != inputFormat_) {
        try {
            // What the old set-up still holds belongs before this frame.
            flush(planes);
            // reset() clears the count, so it is carried across. The first frame brings it to 1
            // and the first change part-way to 2, which is how a caller of setUpsSinceReset()
            // notices the change.
            const int setUps = setUps_;
            reset();
            setUps_ = setUps;
            setUp(layout, frame.sample_rate, frame.format);
        } catch (...) {
            av_channel_layout_uninit(&layout);
            throw;
        }
    } else {
        av_channel_layout_uninit(&layout);
    }
    run(frame.extended_data, frame.nb_samples, planes);
}

void DecodedAudioConverter::setUp(AVChannelLayout& layout, int rate, int format) {
    SwrContext* resampler = nullptr;
    int rc = swr_alloc_set_opts2(&resampler, &output_, AV_SAMPLE_FMT_FLTP, outputRate_, &layout,
                                 static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    if (rc >= 0) rc = swr_init(resampler);
    if (rc < 0) {
        swr_free(&resampler);
        throw AudioFileError("cannot convert audio of " + describe(layout, rate, format) + " to " +
                             describe(output_, outputRate_, -1) + ": " + ffmpegErrorText(rc));
    }
    // Stored only once swr_init has succeeded. After a failure resampler_ stays null, and the next
    // convert() tries a fresh set-up.
    resampler_ = resampler;
    inputLayout_ = layout;  // takes over what `layout` holds
    // Emptied so that a custom channel map has one owner, inputLayout_.
    layout = AVChannelLayout{};
    inputRate_ = rate;
    inputFormat_ = format;
    ++setUps_;
}

void DecodedAudioConverter::flush(std::vector<std::vector<float>>& planes) {
    planes.resize(static_cast<std::size_t>(output_.nb_channels));
    // Without a set-up nothing is held, so the planes only get their channel count.
    if (resampler_) run(nullptr, 0, planes);
}

void DecodedAudioConverter::run(const std::uint8_t* const* input, int frames, std::vector<std::vector<float>>& planes) {
    // An upper bound that includes samples still held inside: 1024 frames going from 24000 to
    // 48000 Hz need room for at least about 2048.
    const int room = swr_get_out_samples(resampler_, frames);
    if (room < 0) throw AudioFileError("cannot convert the samples: " + ffmpegErrorText(room));
    if (room == 0) return;
    // Taken from the first plane for all, so the planes must come in with equal lengths.
    const std::size_t base = planes[0].size();
    std::vector<std::uint8_t*> out(planes.size());
    for (std::size_t c = 0; c < planes.size(); ++c) {
        planes[c].resize(base + static_cast<std::size_t>(room));
        // The address is taken after the resize, which may have moved the samples.
        out[c] = reinterpret_cast<std::uint8_t*>(planes[c].data() + base);
    }
    const int got = swr_convert(resampler_, out.data(), room, const_cast<const std::uint8_t**>(input), frames);
    // Cuts the unused room: with base 100, room 50 and 30 samples got, each plane ends at 130. On
    // an error the planes return to their old length before the throw.
    for (auto& plane : planes) plane.resize(base + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) throw AudioFileError("cannot convert the samples: " + ffmpegErrorText(got));
}

}  // namespace tandro
