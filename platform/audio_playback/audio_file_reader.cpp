#include "platform/audio_playback/audio_file_reader.h"

#include "platform/audio_decoding/clamped_frame_math.h"
#include "platform/audio_decoding/decoded_audio_converter.h"
#include "platform/audio_decoding/ffmpeg_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <limits>

namespace tandro {

namespace {

// Jumps further than this are taken as jumps to here: past the end of any
// file, and still a frame number at any supported rate and a timestamp in
// FFmpeg's microseconds (about 31,700 years).
constexpr double kLatestSeekSeconds = 1e12;

}  // namespace

struct AudioFileReader::State {
    std::filesystem::path file;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    // Every frame becomes float planes of the layout and rate the stream declared
    // at opening, also where the stream changes them part-way.
    std::unique_ptr<DecodedAudioConverter> converter;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int channels = 0;
    int sampleRate = 0;
    std::int64_t length = -1;
    bool endOfInput = false;   // the demuxer has no more packets (the decoder was drained)
    bool endOfStream = false;  // the decoder has given its last frame
    bool converterDrained = false;  // the converter's last held samples are handed out
    // The stream has changed its channels, layout, rate or sample format part-way.
    // A decoder (and an Ogg demuxer) that followed it into a later part keeps that
    // set-up through a flush and a seek, and would misread the earlier parts:
    // jumps in such a file open it afresh.
    bool changedPartWay = false;
    // Why opening the file afresh failed; reads then fail with it.
    std::string failure;
    // Converted frames not yet handed out, one array per channel.
    std::vector<std::vector<float>> pending;
    std::size_t pendingOffset = 0;
    // After a seek: decoded frames before this frame index are dropped.
    std::int64_t dropBefore = -1;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // Opens the file's demuxer and the decoder of its best audio stream.
    void openInput() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        const std::string path = file.string();
        int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
        if (rc < 0) throw AudioFileError("cannot open " + path + ": " + ffmpegErrorText(rc));
        rc = avformat_find_stream_info(format, nullptr);
        if (rc < 0) throw AudioFileError("cannot read " + path + ": " + ffmpegErrorText(rc));
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) throw AudioFileError(path + " holds no decodable audio");
        codec = avcodec_alloc_context3(decoder);
        if (!codec) throw AudioFileError("out of memory");
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        codec->pkt_timebase = format->streams[stream]->time_base;
        rc = avcodec_open2(codec, decoder, nullptr);
        if (rc < 0) throw AudioFileError("cannot decode " + path + ": " + ffmpegErrorText(rc));
    }

    void open() {
        const std::string path = file.string();
        openInput();
        channels = codec->ch_layout.nb_channels;
        sampleRate = codec->sample_rate;
        if (channels < 1 || sampleRate < 1) throw AudioFileError(path + " has no channels or no sample rate");
        // Refuses a rate outside the supported range (UnsupportedSampleRateError).
        converter = std::make_unique<DecodedAudioConverter>(codec->ch_layout, sampleRate);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) throw AudioFileError("out of memory");

        const AVStream* st = format->streams[stream];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            length = av_rescale_q(st->duration, st->time_base, AVRational{1, sampleRate});
        } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            length = av_rescale_q(format->duration, AV_TIME_BASE_Q, AVRational{1, sampleRate});
        }
        // A declared length too long for 64 bits comes back negative, and one
        // guessed from the bit rate (raw ADTS or MP3) is wrong wherever the bit rate
        // changes: both are counted instead.
        if (length < 0 || format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) length = -1;
    }

    // Forgets what was decoded. `reopen` opens the file afresh, so it stands at
    // its start as when it was first opened; otherwise the decoder is flushed.
    void resetDecoding(bool reopen) {
        if (reopen) {
            try {
                openInput();
            } catch (const AudioFileError& e) {
                failure = e.what();
            }
        } else {
            avcodec_flush_buffers(codec);
        }
        converter->reset();
        pending.clear();
        pendingOffset = 0;
        endOfInput = false;
        endOfStream = false;
        converterDrained = false;
    }

    void convert(const AVFrame* decoded) {
        pending.assign(channels, {});
        pendingOffset = 0;
        converter->convert(*decoded, pending);
        if (converter->setUpsSinceReset() > 1 || decoded->ch_layout.nb_channels != channels ||
            decoded->sample_rate != sampleRate) {
            changedPartWay = true;
        }
    }

    // Decodes the next frame into `pending`; false at the end of the stream.
    bool decodeNext() {
        if (!failure.empty()) throw AudioFileError(failure);
        while (!endOfStream) {
            int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                const std::int64_t pts = frame->best_effort_timestamp;
                convert(frame);
                av_frame_unref(frame);
                if (pending.empty() || pending[0].empty()) continue;
                if (dropBefore >= 0) {
                    // Skip what lies before the seek target inside this frame.
                    if (pts == AV_NOPTS_VALUE) {
                        dropBefore = -1;
                        return true;
                    }
                    const AVStream* st = format->streams[stream];
                    const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
                    const std::int64_t first =
                        av_rescale_q(clamped::subtract(pts, start), st->time_base, AVRational{1, sampleRate});
                    const std::int64_t frames = static_cast<std::int64_t>(pending[0].size());
                    if (clamped::add(first, frames) <= dropBefore) continue;
                    pendingOffset = static_cast<std::size_t>(std::max<std::int64_t>(0, clamped::subtract(dropBefore, first)));
                    dropBefore = -1;
                }
                return true;
            }
            if (rc == AVERROR_EOF) {
                endOfStream = true;
                break;
            }
            if (rc != AVERROR(EAGAIN)) throw AudioFileError("decoding failed: " + ffmpegErrorText(rc));
            if (endOfInput) {
                endOfStream = true;
                break;
            }
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                endOfInput = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (rc < 0) throw AudioFileError("reading failed: " + ffmpegErrorText(rc));
            if (packet->stream_index == stream) {
                rc = avcodec_send_packet(codec, packet);
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet);
                    throw AudioFileError("decoding failed: " + ffmpegErrorText(rc));
                }
            }
            av_packet_unref(packet);
        }
        // The last samples a rate conversion held come after the last frame's.
        if (!converterDrained) {
            converterDrained = true;
            pending.assign(channels, {});
            pendingOffset = 0;
            converter->flush(pending);
            if (!pending[0].empty() && dropBefore < 0) return true;
        }
        return false;
    }

    // Back to the first frame by opening the file afresh: a seek to the start
    // does not give the same first frames for every format (Ogg's start trim is
    // known only from the start), and the file then reads exactly as it did.
    void rewind() {
        dropBefore = -1;
        if (failure.empty()) resetDecoding(true);
    }

    void seek(double seconds) {
        // Before the start, or not a number: the start.
        if (!(seconds > 0.0)) {
            rewind();
            return;
        }
        seconds = std::min(seconds, kLatestSeekSeconds);
        if (!failure.empty()) return;
        resetDecoding(changedPartWay);
        if (!failure.empty()) return;
        const AVStream* st = format->streams[stream];
        const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        // Land a little early: decoders of overlapping frames (AAC) need the
        // frame before the target to give it clean samples.
        const double landing = std::max(0.0, seconds - 0.1);
        const double secondsPerTick = av_q2d(st->time_base);
        const std::int64_t ts =
            secondsPerTick > 0.0 ? clamped::add(start, clamped::fromDouble(landing / secondsPerTick)) : start;
        const int rc = avformat_seek_file(format, stream, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
        if (rc < 0) avformat_seek_file(format, stream, std::numeric_limits<std::int64_t>::min(), start, start, 0);
        dropBefore = static_cast<std::int64_t>(seconds * sampleRate + 0.5);
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& file) : state_(std::make_unique<State>()) {
    state_->file = file;
    state_->open();
}

AudioFileReader::~AudioFileReader() = default;

int AudioFileReader::sampleRate() const {
    return state_->sampleRate;
}

int AudioFileReader::channelCount() const {
    return state_->channels;
}

std::int64_t AudioFileReader::lengthFrames() {
    if (state_->length < 0) {
        // No declared length: count the frames once, then start over.
        std::int64_t total = 0;
        rewind();
        while (state_->decodeNext()) total += static_cast<std::int64_t>(state_->pending[0].size());
        rewind();
        state_->length = total;
    }
    return state_->length;
}

double AudioFileReader::durationSeconds() {
    return static_cast<double>(lengthFrames()) / state_->sampleRate;
}

void AudioFileReader::rewind() {
    state_->rewind();
}

void AudioFileReader::seek(double seconds) {
    state_->seek(seconds);
}

std::size_t AudioFileReader::read(std::vector<std::vector<float>>& channels, std::size_t capacity) {
    State& s = *state_;
    channels.resize(s.channels);
    for (auto& plane : channels) plane.clear();
    std::size_t done = 0;
    while (done < capacity) {
        const std::size_t available = s.pending.empty() ? 0 : s.pending[0].size() - s.pendingOffset;
        if (available == 0) {
            if (!s.decodeNext()) break;
            continue;
        }
        const std::size_t take = std::min(available, capacity - done);
        for (int c = 0; c < s.channels; ++c) {
            const float* from = s.pending[c].data() + s.pendingOffset;
            channels[c].insert(channels[c].end(), from, from + take);
        }
        s.pendingOffset += take;
        done += take;
    }
    return done;
}

}  // namespace tandro
