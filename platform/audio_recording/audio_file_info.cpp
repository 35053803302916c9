#include "platform/audio_recording/audio_file_info.h"

#include "platform/audio_recording/ffmpeg_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>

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

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& why) {
    throw AudioFileError("Could not read " + file.string() + ": " + why);
}

void takeFrame(const AVFrame* frame, AudioFileInfo& info) {
    info.decodedSamples += frame->nb_samples;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    if (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT) return;
    const int planes = format == AV_SAMPLE_FMT_FLTP ? frame->ch_layout.nb_channels : 1;
    const int perPlane = format == AV_SAMPLE_FMT_FLTP ? frame->nb_samples
                                                      : frame->nb_samples * frame->ch_layout.nb_channels;
    for (int plane = 0; plane < planes; ++plane) {
        const auto* samples = reinterpret_cast<const float*>(frame->extended_data[plane]);
        for (int i = 0; i < perPlane; ++i) info.peak = std::max(info.peak, double(std::fabs(samples[i])));
    }
}

}  // namespace

AudioFileInfo AudioFileInfo::decode(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (result < 0) fail(file, ffmpegErrorText(result));
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    result = avformat_find_stream_info(format.get(), nullptr);
    if (result < 0) fail(file, ffmpegErrorText(result));

    AudioFileInfo info;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0) return info;
    info.hasAudio = true;
    const AVStream* stream = format->streams[streamIndex];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) fail(file, "no decoder for its audio");
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(codec.get(), stream->codecpar);
    result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result < 0) fail(file, ffmpegErrorText(result));
    info.sampleRate = codec->sample_rate;
    info.channels = codec->ch_layout.nb_channels;
    info.codecName = decoder->name;

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            takeFrame(frame.get(), info);
            av_frame_unref(frame.get());
        }
    };
    while ((result = av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == streamIndex) {
            ++info.packetCount;
            if (avcodec_send_packet(codec.get(), packet.get()) < 0) {
                av_packet_unref(packet.get());
                fail(file, "undecodable audio");
            }
            drain();
        }
        av_packet_unref(packet.get());
    }
    if (result != AVERROR_EOF) fail(file, ffmpegErrorText(result));
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    return info;
}

}  // namespace tandro
