/*
 * Builds test signals as planar float vectors, writes them to disk as WAV or through an FFmpeg
 * encoder, and estimates the frequency of a signal. The generators return one channel, and callers
 * gather channels into Planes, whose first vector sets the frame count for both writers. The WAV
 * writers share one routine that assembles the bytes in memory before opening the file, while the
 * encoder pushes frames through codec and muxer in turn. Nothing is kept between calls.
 */
#include "tests/engine/audio_fixtures.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace murmelo::test {

// The phase is in radians and is added after the frequency term, so it only shifts where sample 0
// starts. At phase 0 the first sample is exactly 0.
std::vector<float> sine(double frequency, double sampleRate, std::size_t frames, float amplitude, double phase) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate + phase));
    }
    return samples;
}

// The sine's argument is the integral of the momentary frequency f0 + k·t, hence the factor 0.5;
// without it the sweep would end at 2·f1 − f0. From 100 to 1100 Hz over 2 s, k is 500 Hz per
// second. A fractional frame count is cut off.
std::vector<float> chirp(double f0, double f1, double seconds, double sampleRate, float amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    const double k = (f1 - f0) / seconds;
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * (f0 * t + 0.5 * k * t * t)));
    }
    return samples;
}

namespace {

// Appends the lowest `size` bytes, least significant first, as RIFF wants whatever the host's byte
// order: put(bytes, 16, 4) gives 10 00 00 00 in hex. `size` must not exceed 4, the width of the
// value.
void put(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Interleaves the planes frame by frame behind a 44-byte header. The planes must be as long as the
// first one, which alone gives the frame count; no planes at all gives zero frames.
void writeWav(const std::filesystem::path& file, int sampleRate, const Planes& planes, bool asFloat) {
    const auto channels = static_cast<std::uint32_t>(planes.size());
    const std::size_t frames = planes.empty() ? 0 : planes[0].size();
    const std::uint32_t bytesPerSample = asFloat ? 4 : 2;
    std::string data;
    data.reserve(frames * channels * bytesPerSample);
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& plane : planes) {
            if (asFloat) {
                std::uint32_t bits;
                // The float's bit pattern goes through an integer so that put() can order its
                // bytes; the value itself is not converted.
                std::memcpy(&bits, &plane[i], 4);
                put(data, bits, 4);
            } else {
                // The upper limit keeps 1.0 inside 16 bits: it becomes 32767, where plain scaling
                // would give 32768. −1.0 becomes −32768 and 0.5 becomes 16384.
                const double scaled = std::round(std::clamp(static_cast<double>(plane[i]), -1.0, 32767.0 / 32768.0) * 32768.0);
                put(data, static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) & 0xFFFF, 2);
            }
        }
    }
    std::string header = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36. 1600 mono 16-bit frames give 3200 data bytes and a size of
    // 3236.
    put(header, static_cast<std::uint32_t>(36 + data.size()), 4);
    header += "WAVEfmt ";
    put(header, 16, 4);
    put(header, asFloat ? 3 : 1, 2);
    put(header, channels, 2);
    put(header, static_cast<std::uint32_t>(sampleRate), 4);
    put(header, static_cast<std::uint32_t>(sampleRate) * channels * bytesPerSample, 4);
    put(header, channels * bytesPerSample, 2);
    put(header, bytesPerSample * 8, 2);
    header += "data";
    put(header, static_cast<std::uint32_t>(data.size()), 4);
    std::ofstream out(file, std::ios::binary);
    out << header << data;
}

}  // namespace

void writeWavFloat(const std::filesystem::path& file, int sampleRate, const Planes& planes) {
    writeWav(file, sampleRate, planes, true);
}

void writeWavInt16(const std::filesystem::path& file, int sampleRate, const Planes& planes) {
    writeWav(file, sampleRate, planes, false);
}

// Failures after the setup are collected in `ok`, which skips the remaining steps but still
// reaches the cleanup at the end. False therefore also means an unknown container, a refused
// setting, an unwritable path or a sample format the switch does not handle.
bool encodeAudio(const std::filesystem::path& file, const std::string& codecName, const std::string& formatName,
                 int sampleRate, const Planes& planes) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName.c_str());
    if (!codec) return false;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, formatName.c_str(), file.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const int channels = static_cast<int>(planes.size());
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_rate = sampleRate;
    // Takes the first format the encoder lists, so the sample loop below has to cover planar and
    // interleaved layouts.
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    context->bit_rate = 128000;
    context->time_base = {1, sampleRate};
    // Has to be set before the codec is opened, because the encoder then puts its headers into
    // extradata instead of the packets, where such containers need them.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(context, codec, nullptr) >= 0;
    ok = ok && avcodec_parameters_from_context(stream->codecpar, context) >= 0;
    stream->time_base = context->time_base;
    ok = ok && avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const std::size_t total = planes.empty() ? 0 : planes[0].size();
    // Encoders that accept frames of any length report 0 here; 1024 is then just a chunk size.
    const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
    auto drainPackets = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            // Packets carry times in units of 1/sampleRate, but writing the header may have
            // changed the stream's time base, so they are converted before muxing.
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format, packet);
        }
    };
    for (std::size_t at = 0; ok && at < total; at += static_cast<std::size_t>(frameSize)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(frameSize), total - at));
        // These fields are set again for each frame because av_frame_unref() below resets them
        // along with the buffer.
        frame->nb_samples = n;
        frame->format = context->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        frame->sample_rate = sampleRate;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int c = 0; ok && c < channels; ++c) {
            for (int i = 0; i < n; ++i) {
                const float v = planes[static_cast<std::size_t>(c)][at + static_cast<std::size_t>(i)];
                // Planar formats have one buffer per channel, indexed by i; interleaved ones use
                // buffer 0 at i * channels + c, so frame 3 of channel 1 in stereo is element 7.
                switch (context->sample_fmt) {
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->extended_data[c])[i] = v; break;
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(frame->extended_data[0])[i * channels + c] = v; break;
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<std::int16_t*>(frame->extended_data[0])[i * channels + c] = static_cast<std::int16_t>(std::lround(v * 32767.0f));
                    break;
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<std::int16_t*>(frame->extended_data[c])[i] = static_cast<std::int16_t>(std::lround(v * 32767.0f));
                    break;
                case AV_SAMPLE_FMT_S32:
                    reinterpret_cast<std::int32_t*>(frame->extended_data[0])[i * channels + c] = static_cast<std::int32_t>(std::lround(v * 2147483647.0));
                    break;
                default: ok = false;
                }
            }
        }
        // With a time base of 1/sampleRate, the timestamp is simply the index of the frame's first
        // sample.
        frame->pts = static_cast<std::int64_t>(at);
        ok = ok && avcodec_send_frame(context, frame) >= 0;
        av_frame_unref(frame);
        drainPackets();
    }
    if (ok) {
        // A null frame tells the encoder that the input has ended, so it releases the packets it
        // still holds back; these must be written before the trailer.
        avcodec_send_frame(context, nullptr);
        drainPackets();
        av_write_trailer(format);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

// Counts whole periods between the first and last rising crossing in [from, to), so partial
// periods at the ends do not distort the result. Crossings at 100, 200 and 300 at 48 kHz give 2 ·
// 48000 / 200 = 480 Hz. `to` must not exceed the sample count; fewer than two crossings give 0.
double zeroCrossingFrequency(const std::vector<float>& samples, double sampleRate, std::size_t from, std::size_t to) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) * sampleRate / static_cast<double>(last - first);
}

}  // namespace murmelo::test
