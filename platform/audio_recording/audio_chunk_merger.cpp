#include "platform/audio_recording/audio_chunk_merger.h"

#include "platform/audio_recording/ffmpeg_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace tandro {

namespace fs = std::filesystem;

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

[[noreturn]] void fail(const std::string& why) {
    throw AudioMergeError("Could not merge the audio chunks: " + why);
}

// The output muxer; the temporary file is removed unless released.
struct Output {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    fs::path file;
    bool headerWritten = false;
    bool keep = false;

    ~Output() {
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (!keep && !file.empty()) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
};

struct OpenedChunk {
    Input input;
    int streamIndex = -1;
};

std::optional<OpenedChunk> openChunk(const fs::path& path, std::string& error) {
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        error = path.filename().string() + ": " + ffmpegErrorText(result);
        return std::nullopt;
    }
    OpenedChunk chunk{Input(raw), -1};
    result = avformat_find_stream_info(raw, nullptr);
    if (result < 0) {
        error = path.filename().string() + ": " + ffmpegErrorText(result);
        return std::nullopt;
    }
    chunk.streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return chunk;
}

bool sameAudioFormat(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate &&
           a->ch_layout.nb_channels == b->ch_layout.nb_channels;
}

std::int64_t countAudioPackets(const fs::path& file) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return -1;
    Input input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return -1;
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return -1;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::int64_t count = 0;
    int result = 0;
    while ((result = av_read_frame(raw, packet.get())) >= 0) {
        if (packet->stream_index == stream) ++count;
        av_packet_unref(packet.get());
    }
    return result == AVERROR_EOF ? count : -1;
}

}  // namespace

AudioChunkMerger::Report AudioChunkMerger::merge(const std::vector<fs::path>& inputs, const fs::path& output,
                                                 Options options) {
    std::error_code existsError;
    if (fs::exists(output, existsError)) fail(output.filename().string() + " already exists");

    Report report;
    Output out;
    out.file = output.parent_path() / ("." + output.filename().string() + ".merging");
    {
        std::error_code ignored;
        fs::remove(out.file, ignored);  // left over from an interrupted merge
    }
    int result = avformat_alloc_output_context2(&out.format, nullptr, "ipod", out.file.c_str());
    if (result < 0 || !out.format) fail(ffmpegErrorText(result));

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::int64_t offset = 0;  // where the next chunk starts, in the output's time base
    AVRational timeBase{1, 1};

    for (const fs::path& path : inputs) {
        std::string error;
        auto chunk = openChunk(path, error);
        if (!chunk) {
            if (options.skipUnreadable) {
                report.skipped.push_back(path);
                continue;
            }
            fail(error);
        }
        if (chunk->streamIndex < 0) {
            report.skipped.push_back(path);
            continue;
        }
        const AVStream* in = chunk->input->streams[chunk->streamIndex];

        if (!out.stream) {
            out.stream = avformat_new_stream(out.format, nullptr);
            if (!out.stream) fail("no output stream");
            result = avcodec_parameters_copy(out.stream->codecpar, in->codecpar);
            if (result < 0) fail(ffmpegErrorText(result));
            out.stream->codecpar->codec_tag = 0;
            out.stream->time_base = in->time_base;
            result = avio_open(&out.format->pb, out.file.c_str(), AVIO_FLAG_WRITE);
            if (result < 0) fail(output.parent_path().string() + ": " + ffmpegErrorText(result));
            result = avformat_write_header(out.format, nullptr);
            if (result < 0) fail(ffmpegErrorText(result));
            out.headerWritten = true;
            timeBase = out.stream->time_base;
        } else if (!sameAudioFormat(out.stream->codecpar, in->codecpar)) {
            fail(path.filename().string() + " holds audio of another format");
        }

        // Packets keep their spacing; the chunk's first packet lands at `offset`.
        // The first chunk keeps its own timestamps, so its encoder delay stays
        // marked as such in the output.
        const bool first = report.merged.empty();
        std::optional<std::int64_t> firstDts;
        std::int64_t chunkEnd = offset;
        std::int64_t copied = 0;
        while ((result = av_read_frame(chunk->input.get(), packet.get())) >= 0) {
            if (packet->stream_index != chunk->streamIndex) {
                av_packet_unref(packet.get());
                continue;
            }
            av_packet_rescale_ts(packet.get(), in->time_base, timeBase);
            if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
            if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
            if (!firstDts) firstDts = first ? 0 : packet->dts;
            const std::int64_t shift = offset - *firstDts;
            packet->dts += shift;
            packet->pts += shift;
            chunkEnd = std::max(chunkEnd, packet->pts + packet->duration);
            packet->stream_index = out.stream->index;
            packet->pos = -1;
            result = av_write_frame(out.format, packet.get());
            av_packet_unref(packet.get());
            if (result < 0) fail("writing " + output.filename().string() + ": " + ffmpegErrorText(result));
            ++copied;
        }
        if (result != AVERROR_EOF) {
            if (!options.skipUnreadable || copied > 0) fail(path.filename().string() + ": " + ffmpegErrorText(result));
            report.skipped.push_back(path);
            continue;
        }
        report.packetCount += copied;
        report.merged.push_back(path);
        offset = chunkEnd;
    }

    if (!out.stream) fail("none of the chunks holds audio");
    result = av_write_trailer(out.format);
    if (result < 0) fail("finishing " + output.filename().string() + ": " + ffmpegErrorText(result));
    result = avio_closep(&out.format->pb);
    if (result < 0) fail("finishing " + output.filename().string() + ": " + ffmpegErrorText(result));

    // Read the file back before it takes the final name.
    const std::int64_t written = countAudioPackets(out.file);
    if (written != report.packetCount) {
        fail(output.filename().string() + " does not hold every packet after writing (" + std::to_string(written) +
             " of " + std::to_string(report.packetCount) + ")");
    }
    // link() never replaces an existing file, unlike rename().
    if (::link(out.file.c_str(), output.c_str()) != 0) {
        fail(output.filename().string() + ": " + std::strerror(errno));
    }
    return report;  // `out` removes the temporary name
}

}  // namespace tandro
