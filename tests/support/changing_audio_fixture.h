#pragma once

// Audio files whose stream changes its channel count or sample rate part-way,
// as joined recordings leave them, encoded with FFmpeg's own encoders:
//   ".aac"  ADTS: each part's AAC frames with headers of their own, one after the other;
//   ".m4a"  MP4 whose header describes the first part; the later parts' packets
//           carry ADTS headers of their own, and the decoder follows those;
//   ".ogg"  chained Ogg Vorbis: one complete Ogg stream per part, one after the other.
// Each part is a sine tone on every channel. Header-only: FFmpeg comes with the
// library under test.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro::test {

struct AudioPart {
    int channels;
    int sampleRate;
    double seconds;
    double frequency;  // of the tone on every channel, amplitude 0.5; 0 is silence
    int bitRate = 0;   // of the encoder, all channels together; 0: 24 kb/s a channel
};

namespace changing_audio_detail {

[[noreturn]] inline void fail(const std::string& what) {
    throw std::runtime_error("writing a changing audio fixture: " + what);
}

struct EncodedPart {
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::uint8_t> extradata;
    int frameSize = 0;
};

// Opens an encoder for one part; `globalHeader` puts the codec's set-up into extradata.
inline AVCodecContext* openEncoder(const AVCodec* codec, const AudioPart& part, bool globalHeader) {
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    if (!encoder) fail("no memory");
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = part.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, part.channels);
    encoder->time_base = AVRational{1, part.sampleRate};
    if (codec->id == AV_CODEC_ID_VORBIS) {
        encoder->flags |= AV_CODEC_FLAG_QSCALE;  // the lowest quality: small files
        encoder->global_quality = 0;
    } else {
        encoder->bit_rate = part.bitRate > 0 ? part.bitRate : 24000 * part.channels;
    }
    // Each MP3 frame stands alone (no bits borrowed from the frames before it),
    // so frames can be repeated and cut anywhere.
    if (codec->id == AV_CODEC_ID_MP3) av_opt_set_int(encoder->priv_data, "reservoir", 0, 0);
    if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0) fail(std::string("cannot open the encoder ") + codec->name);
    return encoder;
}

// Feeds the part's tone through `encoder`, handing each packet to `take`.
template <class Take>
void encodeTone(AVCodecContext* encoder, const AudioPart& part, Take take) {
    const auto total = static_cast<std::int64_t>(part.seconds * part.sampleRate);
    const int block = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            take(packet);
            av_packet_unref(packet);
        }
    };
    for (std::int64_t start = 0; start < total; start += block) {
        AVFrame* frame = av_frame_alloc();
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        frame->nb_samples = static_cast<int>(std::min<std::int64_t>(block, total - start));
        frame->pts = start;
        if (av_frame_get_buffer(frame, 0) < 0) fail("no memory");
        for (int i = 0; i < frame->nb_samples; ++i) {
            const double t = static_cast<double>(start + i) / part.sampleRate;
            const auto v = static_cast<float>(0.5 * std::sin(2 * M_PI * part.frequency * t));
            for (int c = 0; c < part.channels; ++c) reinterpret_cast<float*>(frame->extended_data[c])[i] = v;
        }
        if (avcodec_send_frame(encoder, frame) < 0) fail("encoding");
        av_frame_free(&frame);
        drain();
    }
    avcodec_send_frame(encoder, nullptr);
    drain();
    av_packet_free(&packet);
}

inline EncodedPart encodeAac(const AudioPart& part, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) fail("no AAC encoder");
    AVCodecContext* encoder = openEncoder(codec, part, globalHeader);
    EncodedPart encoded;
    encoded.frameSize = encoder->frame_size;
    if (encoder->extradata) encoded.extradata.assign(encoder->extradata, encoder->extradata + encoder->extradata_size);
    encodeTone(encoder, part, [&](const AVPacket* p) { encoded.packets.emplace_back(p->data, p->data + p->size); });
    avcodec_free_context(&encoder);
    return encoded;
}

// The 7-byte ADTS header (AAC LC, no CRC) in front of a raw AAC frame of `payload` bytes.
inline std::array<std::uint8_t, 7> adtsHeader(const AudioPart& part, std::size_t payload) {
    static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    int rateIndex = -1;
    for (int i = 0; i < 13; ++i) {
        if (kRates[i] == part.sampleRate) rateIndex = i;
    }
    if (rateIndex < 0 || part.channels < 1 || part.channels > 6) fail("no ADTS form for this part");
    const std::size_t length = payload + 7;
    const int config = part.channels;  // 1 mono, 2 stereo, ... 6 for 5.1
    return {0xFF, 0xF1, static_cast<std::uint8_t>((1 << 6) | (rateIndex << 2) | (config >> 2)),
            static_cast<std::uint8_t>(((config & 3) << 6) | (length >> 11)),
            static_cast<std::uint8_t>((length >> 3) & 0xFF), static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
            0xFC};
}

inline std::vector<std::uint8_t> adtsFrame(const AudioPart& part, const std::vector<std::uint8_t>& payload) {
    const auto header = adtsHeader(part, payload.size());
    std::vector<std::uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + file.string());
}

inline void writeAdts(const std::filesystem::path& file, const std::vector<AudioPart>& parts) {
    std::vector<std::uint8_t> bytes;
    for (const AudioPart& part : parts) {
        for (const auto& packet : encodeAac(part, false).packets) {
            const auto frame = adtsFrame(part, packet);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
    }
    writeBytes(file, bytes);
}

inline void writeMp4(const std::filesystem::path& file, const std::vector<AudioPart>& parts) {
    const AudioPart& first = parts.front();
    for (const AudioPart& part : parts) {
        if (part.sampleRate != first.sampleRate) fail("an MP4 fixture keeps one sample rate");
    }
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "ipod", file.c_str()) < 0) fail("no MP4 muxer");
    // The later packets are written as they are, headers and all.
    format->flags &= ~AVFMT_FLAG_AUTO_BSF;
    AVStream* stream = avformat_new_stream(format, nullptr);
    const EncodedPart head = encodeAac(first, true);
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = first.sampleRate;
    av_channel_layout_default(&par->ch_layout, first.channels);
    par->frame_size = head.frameSize;
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(head.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(head.extradata.begin(), head.extradata.end(), par->extradata);
    par->extradata_size = static_cast<int>(head.extradata.size());
    stream->time_base = AVRational{1, first.sampleRate};
    if (avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) fail("cannot open " + file.string());
    if (avformat_write_header(format, nullptr) < 0) fail("MP4 header");
    std::int64_t pts = 0;
    auto write = [&](const std::vector<std::uint8_t>& bytes, int duration) {
        AVPacket* packet = av_packet_alloc();
        if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) fail("no memory");
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->pts = packet->dts = pts;
        packet->duration = duration;
        packet->stream_index = stream->index;
        pts += duration;
        if (av_write_frame(format, packet) < 0) fail("MP4 packet");
        av_packet_free(&packet);
    };
    for (const auto& packet : head.packets) write(packet, head.frameSize);
    for (std::size_t p = 1; p < parts.size(); ++p) {
        const EncodedPart part = encodeAac(parts[p], false);
        // Durations in the first part's time base: the MP4 case keeps one rate.
        for (const auto& packet : part.packets) write(adtsFrame(parts[p], packet), part.frameSize);
    }
    if (av_write_trailer(format) < 0) fail("MP4 trailer");
    avio_closep(&format->pb);
    avformat_free_context(format);
}

// One complete Ogg Vorbis stream of `part` (serial number `serial`), as bytes.
inline std::vector<std::uint8_t> oggVorbis(const AudioPart& part, int serial) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libvorbis");
    if (!codec) fail("no Vorbis encoder");
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "ogg", nullptr) < 0) fail("no Ogg muxer");
    format->flags |= AVFMT_FLAG_BITEXACT;  // serial numbers from serial_offset, not random
    AVCodecContext* encoder = openEncoder(codec, part, true);
    AVStream* stream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = encoder->time_base;
    if (avio_open_dyn_buf(&format->pb) < 0) fail("no memory");
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "serial_offset", serial, 0);
    if (avformat_write_header(format, &options) < 0) fail("Ogg header");
    av_dict_free(&options);
    encodeTone(encoder, part, [&](AVPacket* p) {
        av_packet_rescale_ts(p, encoder->time_base, stream->time_base);
        p->stream_index = stream->index;
        if (av_write_frame(format, p) < 0) fail("Ogg packet");
    });
    if (av_write_trailer(format) < 0) fail("Ogg trailer");
    std::uint8_t* data = nullptr;
    const int size = avio_close_dyn_buf(format->pb, &data);
    std::vector<std::uint8_t> bytes(data, data + size);
    av_free(data);
    format->pb = nullptr;
    avcodec_free_context(&encoder);
    avformat_free_context(format);
    return bytes;
}

inline void writeChainedOgg(const std::filesystem::path& file, const std::vector<AudioPart>& parts) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const auto stream = oggVorbis(parts[p], static_cast<int>(p) + 1);
        bytes.insert(bytes.end(), stream.begin(), stream.end());
    }
    writeBytes(file, bytes);
}

inline EncodedPart encodeMp3(const AudioPart& part) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) fail("no MP3 encoder");
    AVCodecContext* encoder = openEncoder(codec, part, false);
    EncodedPart encoded;
    encoded.frameSize = encoder->frame_size;
    encodeTone(encoder, part, [&](const AVPacket* p) { encoded.packets.emplace_back(p->data, p->data + p->size); });
    avcodec_free_context(&encoder);
    return encoded;
}

// The part's first second, encoded, with its frames repeated until they hold
// the part's length: long parts are written in the time one second takes.
inline std::vector<std::vector<std::uint8_t>> repeatedFrames(const AudioPart& part, bool mp3) {
    AudioPart second = part;
    second.seconds = std::min(1.0, part.seconds);
    const EncodedPart encoded = mp3 ? encodeMp3(second) : encodeAac(second, false);
    if (encoded.packets.empty() || encoded.frameSize <= 0) fail("nothing encoded");
    const auto count = static_cast<std::size_t>(std::ceil(part.seconds * part.sampleRate / encoded.frameSize));
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& packet = encoded.packets[i % encoded.packets.size()];
        frames.push_back(mp3 ? packet : adtsFrame(part, packet));
    }
    return frames;
}

}  // namespace changing_audio_detail

// Writes long `parts` one after the other to `file` quickly: ".aac" as ADTS,
// ".mp3" as MPEG audio layer III frames (one or two channels a part), each
// part's first second repeated to its length. The frames are as an encoder
// wrote them, so every reader decodes them as it would a real recording.
inline void writeLongChangingAudio(const std::filesystem::path& file, const std::vector<AudioPart>& parts) {
    av_log_set_level(AV_LOG_ERROR);
    const std::string extension = file.extension().string();
    if (extension != ".aac" && extension != ".mp3") changing_audio_detail::fail("no long form for " + extension);
    std::vector<std::uint8_t> bytes;
    for (const AudioPart& part : parts) {
        for (const auto& frame : changing_audio_detail::repeatedFrames(part, extension == ".mp3")) {
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
    }
    changing_audio_detail::writeBytes(file, bytes);
}

// Writes `parts` one after the other to `file`, in the form its extension names
// (".aac", ".m4a" with one sample rate throughout, ".ogg"). Throws on failure.
inline void writeChangingAudio(const std::filesystem::path& file, const std::vector<AudioPart>& parts) {
    av_log_set_level(AV_LOG_ERROR);  // the muxers' warnings about the joined parts are expected
    if (parts.empty()) changing_audio_detail::fail("no parts");
    const std::string extension = file.extension().string();
    if (extension == ".aac") {
        changing_audio_detail::writeAdts(file, parts);
    } else if (extension == ".m4a") {
        changing_audio_detail::writeMp4(file, parts);
    } else if (extension == ".ogg") {
        changing_audio_detail::writeChainedOgg(file, parts);
    } else {
        changing_audio_detail::fail("no form for " + extension);
    }
}

// Files of each form that change part-way: 5.1 to mono, mono to 5.1, a rate that
// drops, and both at once. Every part holds its own tone (440 Hz, then 880 Hz).
struct ChangingAudioCase {
    const char* file;
    std::vector<AudioPart> parts;
};

inline const std::vector<ChangingAudioCase>& changingAudioCases() {
    static const std::vector<ChangingAudioCase> cases = {
        {"six_then_one.aac", {{6, 44100, 0.4, 440}, {1, 44100, 0.4, 880}}},
        {"six_then_one.m4a", {{6, 44100, 0.4, 440}, {1, 44100, 0.4, 880}}},
        {"six_then_one.ogg", {{6, 44100, 0.4, 440}, {1, 44100, 0.4, 880}}},
        {"one_then_six.aac", {{1, 44100, 0.4, 440}, {6, 44100, 0.4, 880}}},
        {"rate_drop.aac", {{1, 44100, 0.4, 440}, {1, 22050, 0.4, 880}}},
        {"stereo_then_mono_rate_drop.ogg", {{2, 44100, 0.4, 440}, {1, 22050, 0.4, 880}}},
    };
    return cases;
}

// The length of `parts` in seconds.
inline double partsSeconds(const std::vector<AudioPart>& parts) {
    double seconds = 0;
    for (const AudioPart& part : parts) seconds += part.seconds;
    return seconds;
}

}  // namespace tandro::test
