#include "platform/audio_recording/audio_file_samples.h"

#include "platform/audio_decoding/clamped_frame_math.h"
#include "platform/audio_decoding/ffmpeg_error.h"
#include "platform/audio_decoding/unsupported_sample_rate_error.h"
#include "platform/audio_recording/mono_frame_converter.h"
#include "platform/files/audio_file_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <memory>
#include <vector>

namespace tandro {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& why, std::error_code code = {}) {
    throw AudioFileError("Could not read " + file.string() + ": " + why, code);
}

// Fails with FFmpeg's text for `result` and the system's error behind it.
[[noreturn]] void failWith(const std::filesystem::path& file, int result) {
    fail(file, ffmpegErrorText(result), ffmpegSystemError(result));
}

}  // namespace

AudioFileSamples::Result AudioFileSamples::read(const std::filesystem::path& file, const Consumer& consume,
                                                Options options) {
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (result < 0) failWith(file, result);
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    result = avformat_find_stream_info(format.get(), nullptr);
    if (result < 0) failWith(file, result);

    Result outcome;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0) {
        outcome.complete = true;
        return outcome;
    }
    outcome.hasAudio = true;
    const AVStream* stream = format->streams[streamIndex];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) fail(file, "no decoder for its audio");
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec) fail(file, "out of memory");
    avcodec_parameters_to_context(codec.get(), stream->codecpar);
    result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result < 0) failWith(file, result);
    // A declared rate outside the supported range is refused before any sample
    // is read; a rate the stream leaves to its frames is checked frame by frame.
    if (codec->sample_rate > 0) UnsupportedSampleRateError::check(codec->sample_rate);
    outcome.fileSampleRate = std::max(0, codec->sample_rate);
    outcome.channels = codec->ch_layout.nb_channels;
    outcome.codecName = decoder->name;
    MonoFrameConverter converter(options.sampleRate > 0 ? options.sampleRate : outcome.fileSampleRate);
    // A file with an edit list has its start-up delay dropped by the decoder;
    // a fragmented one starts before time zero instead, and what lies before
    // zero is the delay. The last frame is handed out whole either way: the
    // stream's length (when the file states one) ends the audio. Both count
    // samples of the file's own rate, before any conversion.
    const AVRational perSample{1, std::max(1, outcome.fileSampleRate)};
    std::int64_t lead = 0;
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0) {
        lead = av_rescale_q(-stream->start_time, stream->time_base, perSample);
    }
    std::int64_t limit = -1;
    // A length guessed from the bit rate (raw AAC or MP3 streams) is no length.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
        format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        limit = std::max<std::int64_t>(0, clamped::subtract(av_rescale_q(stream->duration, stream->time_base, perSample), lead));
    }

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) fail(file, "out of memory");
    std::vector<float> mono;
    std::int64_t taken = 0;  // samples of the file taken, at its own rate
    bool damaged = false;
    bool unconvertible = false;  // a frame could not be converted: nothing after it is read
    const auto hand = [&] {
        if (mono.empty()) return;
        consume(mono.data(), mono.size());
        outcome.samples += static_cast<std::int64_t>(mono.size());
        mono.clear();
    };
    // Damage ends the reading when tolerated; otherwise it fails it.
    const auto stopAt = [&](const std::string& why) {
        if (!options.tolerateDamage) fail(file, why);
        damaged = true;
        outcome.damage = why;
    };
    const auto drain = [&] {
        while (!unconvertible && avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            const int frames = std::max(0, frame->nb_samples);
            int first = 0;
            if (lead > 0) {
                first = static_cast<int>(std::min<std::int64_t>(lead, frames));
                lead -= first;
            }
            int count = frames - first;
            if (limit >= 0) count = static_cast<int>(std::clamp<std::int64_t>(limit - taken, 0, count));
            taken += count;
            try {
                converter.convert(*frame, first, count, mono);
            } catch (const AudioFileError& failure) {
                av_frame_unref(frame.get());
                unconvertible = true;
                stopAt(failure.what());
                return;
            }
            av_frame_unref(frame.get());
            hand();
        }
    };
    while (!damaged && (result = av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == streamIndex) {
            ++outcome.packetCount;
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0) {
                stopAt("undecodable audio");
                break;
            }
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    if (!damaged && result != AVERROR_EOF) {
        if (!options.tolerateDamage) failWith(file, result);
        damaged = true;
        outcome.damage = ffmpegErrorText(result);
    }
    // What the decoder holds from before any damage is still handed over.
    if (!unconvertible) {
        avcodec_send_packet(codec.get(), nullptr);
        drain();
    }
    converter.finish(mono);
    hand();
    outcome.sampleRate = converter.rate();
    outcome.complete = !damaged;
    return outcome;
}

}  // namespace tandro
