/*
 * Turns float planes held in memory into an encoded audio file, in one call. The samples go block
 * by block through a converter into the encoder's sample format, then through the encoder, and its
 * packets go to the muxer. The encoder is opened before the header is written, since the header
 * needs its parameters, and is flushed before the trailer. Each failure that is checked for throws
 * with the file's name.
 */
#pragma once

// Writes audio files for tests through FFmpeg's own muxers and encoders, in
// any sample format and channel count: PCM WAV of 8, 16 or 32 bits, AAC in
// ADTS, whatever a test needs to show a reader the formats it meets.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro::test {

struct EncodedAudio {
    const char* muxer = "wav";             // FFmpeg's short name: "wav", "adts", "ipod"
    AVCodecID codec = AV_CODEC_ID_PCM_S16LE;
    int sampleRate = 48000;
    // The channels as one plane each, of equal length, -1 ... 1.
    std::vector<std::vector<float>> planes;
    // AAC's bit rate; 0 leaves 64 kb/s a channel, for up to two.
    std::int64_t bitRate = 0;
};

// Encodes `audio` into `file`. Throws std::runtime_error.
inline void writeEncodedAudio(const std::filesystem::path& file, const EncodedAudio& audio) {
    av_log_set_level(AV_LOG_ERROR);
    const auto fail = [&](const std::string& what) { throw std::runtime_error(what + " for " + file.string()); };
    const int channels = static_cast<int>(audio.planes.size());
    // The first plane sets the length, and the loop below reads that many samples from the others
    // too.
    const std::size_t total = audio.planes.empty() ? 0 : audio.planes[0].size();

    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, audio.muxer, file.c_str()) < 0) fail("no muxer");
    const AVCodec* codec = avcodec_find_encoder(audio.codec);
    if (!codec) fail("no encoder");
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    // Takes the first format the encoder lists, so the converter below has to produce whatever
    // that is.
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    encoder->sample_rate = audio.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, channels);
    encoder->time_base = AVRational{1, audio.sampleRate};
    // By default one channel gets 64000 and two get 128000; six also get 128000.
    if (audio.codec == AV_CODEC_ID_AAC) encoder->bit_rate = audio.bitRate > 0 ? audio.bitRate : 64000 * std::min(channels, 2);
    // Some containers keep the codec's setup data in their header instead of in the stream, and
    // the encoder must know before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0) fail("encoder refused the format");
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = encoder->time_base;
    if (avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) fail("cannot open");
    if (avformat_write_header(format, nullptr) < 0) fail("no header");

    // The float planes become the encoder's sample format.
    SwrContext* convert = nullptr;
    // Layout and rate are the same on both sides, so only the sample format changes and n samples
    // in give n out.
    swr_alloc_set_opts2(&convert, &encoder->ch_layout, encoder->sample_fmt, audio.sampleRate, &encoder->ch_layout,
                        AV_SAMPLE_FMT_FLTP, audio.sampleRate, 0, nullptr);
    if (!convert || swr_init(convert) < 0) fail("no conversion");

    AVPacket* packet = av_packet_alloc();
    const auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            // Writing the header may have changed the stream's time base, so the encoder's times
            // are converted to it.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves it blank, ready for the next receive.
            av_interleaved_write_frame(format, packet);
        }
    };
    // PCM encoders report a frame size of 0 and take any length, so 1024 is used. A total of 2500
    // then gives blocks of 1024, 1024 and 452.
    const std::size_t block = encoder->frame_size > 0 ? static_cast<std::size_t>(encoder->frame_size) : 1024;
    for (std::size_t start = 0; start < total; start += block) {
        const std::size_t n = std::min(block, total - start);
        AVFrame* frame = av_frame_alloc();
        frame->format = encoder->sample_fmt;
        frame->sample_rate = audio.sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        frame->nb_samples = static_cast<int>(n);
        // The time base is one sample, so the index of the block's first sample is its timestamp.
        frame->pts = static_cast<std::int64_t>(start);
        if (av_frame_get_buffer(frame, 0) < 0) fail("no frame");
        std::vector<const std::uint8_t*> in(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) in[c] = reinterpret_cast<const std::uint8_t*>(audio.planes[c].data() + start);
        if (swr_convert(convert, frame->extended_data, frame->nb_samples, in.data(), frame->nb_samples) < 0) {
            fail("conversion failed");
        }
        if (avcodec_send_frame(encoder, frame) < 0) fail("encoding failed");
        av_frame_free(&frame);
        drain();
    }
    // A null frame marks the end of input; the drain after it collects packets the encoder still
    // held back.
    avcodec_send_frame(encoder, nullptr);
    drain();
    // Must come before the output is closed, as the muxer may still write or go back to fill in
    // sizes.
    av_write_trailer(format);
    av_packet_free(&packet);
    swr_free(&convert);
    avcodec_free_context(&encoder);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

}  // namespace tandro::test
