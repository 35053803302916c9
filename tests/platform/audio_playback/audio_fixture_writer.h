#pragma once

// Writes audio fixtures for tests with FFmpeg's own encoders: WAV as 32-bit
// float PCM (samples come back bit-exact) and M4A as AAC in an MP4 container,
// as the recorder writes them.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro::test {

// `channels` planes of equal length, written to `file`; the container and the
// encoder follow the extension (".wav" float PCM, ".m4a" AAC). Throws on failure.
inline void writeAudioFixture(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                              int sampleRate) {
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are noise in test output
    const bool aac = file.extension() == ".m4a";
    const int channelCount = static_cast<int>(channels.size());
    const std::size_t total = channels.empty() ? 0 : channels[0].size();
    auto fail = [&](const char* what) { throw std::runtime_error(std::string(what) + " " + file.string()); };

    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, aac ? "ipod" : "wav", file.c_str()) < 0) fail("muxer");
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE);
    if (!codec) fail("encoder");
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    encoder->sample_rate = sampleRate;
    av_channel_layout_default(&encoder->ch_layout, channelCount);
    encoder->time_base = AVRational{1, sampleRate};
    if (aac) encoder->bit_rate = 96000;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0) fail("open encoder");
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = encoder->time_base;
    if (avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) fail("open file");
    if (avformat_write_header(format, nullptr) < 0) fail("header");

    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format, packet);
        }
    };
    const std::size_t block = encoder->frame_size > 0 ? static_cast<std::size_t>(encoder->frame_size) : 1024;
    for (std::size_t start = 0; start < total; start += block) {
        const std::size_t n = std::min(block, total - start);
        AVFrame* frame = av_frame_alloc();
        frame->format = encoder->sample_fmt;
        frame->sample_rate = sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        frame->nb_samples = static_cast<int>(n);
        frame->pts = static_cast<std::int64_t>(start);
        if (av_frame_get_buffer(frame, 0) < 0) fail("frame");
        for (int c = 0; c < channelCount; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                const float v = channels[c][start + i];
                if (aac) {
                    reinterpret_cast<float*>(frame->extended_data[c])[i] = v;
                } else {
                    reinterpret_cast<float*>(frame->data[0])[i * channelCount + c] = v;
                }
            }
        }
        if (avcodec_send_frame(encoder, frame) < 0) fail("encode");
        av_frame_free(&frame);
        drain();
    }
    avcodec_send_frame(encoder, nullptr);
    drain();
    av_write_trailer(format);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

inline void writeMonoFixture(const std::filesystem::path& file, const std::vector<float>& samples, int sampleRate) {
    writeAudioFixture(file, {samples}, sampleRate);
}

// A sine tone of `seconds` at `hz`, amplitude `amplitude`, mono.
inline std::vector<float> sineTone(double seconds, double hz, int sampleRate, float amplitude = 0.5f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / sampleRate));
    }
    return samples;
}

}  // namespace tandro::test
