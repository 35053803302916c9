#include "platform/audio_recording/audio_file_samples.h"

#include "platform/audio_recording/ffmpeg_error.h"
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

// The frame's samples as one mono channel, in `mono`.
bool toMono(const AVFrame* frame, std::vector<float>& mono) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = std::max(1, frame->ch_layout.nb_channels);
    mono.assign(static_cast<std::size_t>(frame->nb_samples), 0.0f);
    if (format == AV_SAMPLE_FMT_FLTP) {
        for (int channel = 0; channel < channels; ++channel) {
            const auto* plane = reinterpret_cast<const float*>(frame->extended_data[channel]);
            for (int i = 0; i < frame->nb_samples; ++i) mono[i] += plane[i] / float(channels);
        }
        return true;
    }
    if (format == AV_SAMPLE_FMT_FLT) {
        const auto* interleaved = reinterpret_cast<const float*>(frame->extended_data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) {
            for (int channel = 0; channel < channels; ++channel) {
                mono[i] += interleaved[i * channels + channel] / float(channels);
            }
        }
        return true;
    }
    return false;
}

}  // namespace

AudioFileSamples::Result AudioFileSamples::read(const std::filesystem::path& file, const Consumer& consume,
                                                bool tolerateDamage) {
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
    avcodec_parameters_to_context(codec.get(), stream->codecpar);
    result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result < 0) failWith(file, result);
    outcome.sampleRate = codec->sample_rate;
    outcome.channels = codec->ch_layout.nb_channels;
    outcome.codecName = decoder->name;
    // A file with an edit list has its start-up delay dropped by the decoder;
    // a fragmented one starts before time zero instead, and what lies before
    // zero is the delay. The last frame is handed out whole either way: the
    // stream's length (when the file states one) ends the audio.
    const AVRational perSample{1, std::max(1, outcome.sampleRate)};
    std::int64_t lead = 0;
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0) {
        lead = av_rescale_q(-stream->start_time, stream->time_base, perSample);
    }
    std::int64_t limit = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        limit = std::max<std::int64_t>(0, av_rescale_q(stream->duration, stream->time_base, perSample) - lead);
    }

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::vector<float> mono;
    auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            const bool usable = toMono(frame.get(), mono);
            av_frame_unref(frame.get());
            if (!usable) fail(file, "unexpected sample format");
            std::size_t first = 0;
            if (lead > 0) {
                first = static_cast<std::size_t>(std::min<std::int64_t>(lead, std::int64_t(mono.size())));
                lead -= std::int64_t(first);
            }
            std::size_t count = mono.size() - first;
            if (limit >= 0) count = static_cast<std::size_t>(std::clamp<std::int64_t>(limit - outcome.samples, 0, std::int64_t(count)));
            if (count == 0) continue;
            consume(mono.data() + first, count);
            outcome.samples += static_cast<std::int64_t>(count);
        }
    };
    bool damaged = false;
    while ((result = av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == streamIndex) {
            ++outcome.packetCount;
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0) {
                if (!tolerateDamage) fail(file, "undecodable audio");
                damaged = true;
                break;
            }
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    if (!damaged && result != AVERROR_EOF) {
        if (!tolerateDamage) failWith(file, result);
        damaged = true;
    }
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    outcome.complete = !damaged;
    return outcome;
}

}  // namespace tandro
