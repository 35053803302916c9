/*
 * Decodes the best audio stream of a file with FFmpeg and hands it out as float planes, with a
 * position counted in decoded frames. Opening decodes the file once to learn its length, then
 * opens it again at the start. From there read and skip take frames from the decoder's pending
 * planes, and decodeMore refills these when they run empty. A jump back starts over with reopen; a
 * jump forward decodes and discards.
 */
#include "engine/audio/audio_file.h"

#include "platform/audio_decoding/decoded_audio_converter.h"
#include "platform/audio_decoding/ffmpeg_error.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

namespace murmelo {

namespace {

// Runs a conversion step of the file at `path`, naming the file in its error.
template <class Step>
void converting(const std::filesystem::path& path, Step step) {
    // The conversion code throws tandro's error type; callers of this class get murmelo's own, as
    // from the other steps.
    try {
        step();
    } catch (const tandro::AudioFileError& e) {
        throw AudioFileError("Decoding " + path.string() + " failed: " + e.what());
    }
}

}  // namespace

// Owns the FFmpeg objects of one pass through the file. Reopening makes a new one instead of
// rewinding, so its flags move in one direction only.
struct AudioFile::Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Frames become float planes at the rate and channel layout the stream declared
    // when it was opened, also where the stream changes them part-way.
    std::unique_ptr<tandro::DecodedAudioConverter> converter;
    // `flushed` means the codec was told that no more packets come, `finished` that it has no more
    // frames to give, and `converterDrained` that the rate conversion was asked for its tail. They
    // are set in that order or the first is passed over when the codec itself reports its end.
    int streamIndex = -1;
    bool flushed = false;
    bool finished = false;
    bool converterDrained = false;
    // Decoded frames not handed out yet, one plane per channel, from `pendingOffset` on.
    std::vector<std::vector<float>> pending;
    std::size_t pendingOffset = 0;

    // Also runs for a half-opened decoder when reopen throws; the FFmpeg free functions accept
    // pointers that are still null.
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    std::size_t pendingFrames() const { return pending.empty() ? 0 : pending[0].size() - pendingOffset; }
};

AudioFile::AudioFile(const std::filesystem::path& path) : path_(path) {
    reopen();
    // Count the frames once; containers only estimate the length of compressed audio.
    std::int64_t frames = 0;
    while (decodeMore()) {
        frames += static_cast<std::int64_t>(decoder_->pendingFrames());
        // Emptying the planes each round keeps memory to one batch and makes pendingFrames the
        // count of new frames alone.
        decoder_->pending.assign(decoder_->pending.size(), {});
        decoder_->pendingOffset = 0;
    }
    length_ = frames;
    // Counting ran to the end of the stream, so reading needs a fresh decoder at frame 0.
    reopen();
}

AudioFile::~AudioFile() = default;

void AudioFile::reopen() {
    // Built aside and moved into decoder_ only at the end: if a step throws, the previous decoder
    // and position stay as they were, and its converter can still be asked for the first format.
    auto decoder = std::make_unique<Decoder>();
    const std::string name = path_.string();
    if (int rc = avformat_open_input(&decoder->format, name.c_str(), nullptr, nullptr); rc < 0) {
        throw AudioFileError("The audio file " + name + " could not be opened: " + tandro::ffmpegErrorText(rc));
    }
    if (int rc = avformat_find_stream_info(decoder->format, nullptr); rc < 0) {
        throw AudioFileError("The audio file " + name + " could not be read: " + tandro::ffmpegErrorText(rc));
    }
    const AVCodec* codec = nullptr;
    decoder->streamIndex = av_find_best_stream(decoder->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (decoder->streamIndex < 0 || !codec) {
        throw AudioFileError("The file " + name + " holds no audio that can be decoded");
    }
    decoder->codec = avcodec_alloc_context3(codec);
    if (!decoder->codec) throw AudioFileError("Out of memory opening " + name);
    avcodec_parameters_to_context(decoder->codec, decoder->format->streams[decoder->streamIndex]->codecpar);
    if (int rc = avcodec_open2(decoder->codec, codec, nullptr); rc < 0) {
        throw AudioFileError("The audio decoder for " + name + " could not be opened: " + tandro::ffmpegErrorText(rc));
    }
    if (decoder->codec->sample_rate <= 0 || decoder->codec->ch_layout.nb_channels <= 0) {
        throw AudioFileError("The audio stream of " + name + " has no sample rate or channels");
    }
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    if (!decoder->packet || !decoder->frame) throw AudioFileError("Out of memory opening " + name);
    try {
        // Opened again for a jump back, the file keeps the format it was first
        // opened in, whatever part of the stream the decoder last followed.
        const tandro::DecodedAudioConverter* first = decoder_ ? decoder_->converter.get() : nullptr;
        decoder->converter = std::make_unique<tandro::DecodedAudioConverter>(
            first ? first->outputLayout() : decoder->codec->ch_layout,
            first ? first->sampleRate() : decoder->codec->sample_rate);
    } catch (const tandro::AudioFileError& e) {
        throw AudioFileError("The audio stream of " + name + " cannot be converted: " + e.what());
    }
    decoder->pending.assign(static_cast<std::size_t>(decoder->converter->channelCount()), {});
    decoder_ = std::move(decoder);
    position_ = 0;
}

// The format the converter hands frames out in: the one the stream declared when
// the file was opened. The decoder's own parameters follow the part of the
// stream it decoded last, and a stream may change them part-way.
double AudioFile::sampleRate() const { return static_cast<double>(decoder_->converter->sampleRate()); }

std::uint32_t AudioFile::channelCount() const { return static_cast<std::uint32_t>(decoder_->converter->channelCount()); }

AudioFormat AudioFile::processingFormat() const { return AudioFormat{sampleRate(), channelCount()}; }

// Adds at least one frame to the pending planes and answers true, or answers false at the end of
// the audio. It asks the codec for a frame first and feeds it a packet only when it wants input.
// After the end, further calls keep answering false.
bool AudioFile::decodeMore() {
    Decoder& d = *decoder_;
    while (!d.finished) {
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0) {
            if (d.pendingOffset > 0) {
                // Drops frames already handed out before new ones are appended. With 1000 frames
                // held and an offset of 400, the 600 unread ones move to the front and the offset
                // returns to 0.
                for (auto& plane : d.pending) plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(d.pendingOffset));
                d.pendingOffset = 0;
            }
            const std::size_t before = d.pendingFrames();
            converting(path_, [&] { d.converter->convert(*d.frame, d.pending); });
            av_frame_unref(d.frame);
            if (d.pendingFrames() > before) return true;
            // A frame may yield no output yet when the converter holds its samples back, so
            // decoding goes on.
            continue;
        }
        if (rc == AVERROR_EOF) {
            d.finished = true;
            break;
        }
        if (rc != AVERROR(EAGAIN)) throw AudioFileError("Decoding " + path_.string() + " failed: " + tandro::ffmpegErrorText(rc));
        // A codec that still asks for input after the flush has nothing more to give; stopping
        // here keeps the loop from reading past the end again.
        if (d.flushed) {
            d.finished = true;
            break;
        }
        rc = av_read_frame(d.format, d.packet);
        if (rc == AVERROR_EOF) {
            // The null packet makes the codec release the frames it still holds; the next rounds
            // collect them.
            avcodec_send_packet(d.codec, nullptr);
            d.flushed = true;
            continue;
        }
        if (rc < 0) throw AudioFileError("Reading " + path_.string() + " failed: " + tandro::ffmpegErrorText(rc));
        // Packets of other streams, such as cover art, are read and dropped.
        if (d.packet->stream_index == d.streamIndex) {
            rc = avcodec_send_packet(d.codec, d.packet);
            // A damaged packet is skipped, as players do; the decoder resynchronises.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                av_packet_unref(d.packet);
                throw AudioFileError("Decoding " + path_.string() + " failed: " + tandro::ffmpegErrorText(rc));
            }
        }
        av_packet_unref(d.packet);
    }
    // The samples a rate conversion still holds follow the last frame's.
    if (!d.converterDrained) {
        d.converterDrained = true;
        const std::size_t before = d.pendingFrames();
        converting(path_, [&] { d.converter->flush(d.pending); });
        return d.pendingFrames() > before;
    }
    return false;
}

// Moves forward by marking pending frames as handed out, without copying them. It stops early when
// the audio ends, and position_ then shows how far it came.
void AudioFile::skip(std::int64_t frames) {
    while (frames > 0) {
        Decoder& d = *decoder_;
        if (d.pendingFrames() == 0 && !decodeMore()) return;
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(frames, static_cast<std::int64_t>(d.pendingFrames())));
        d.pendingOffset += take;
        position_ += static_cast<std::int64_t>(take);
        frames -= static_cast<std::int64_t>(take);
    }
}

void AudioFile::setFramePosition(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, length_);
    if (frame == position_) return;
    // The decoder moves only forward. From 5000 to 3000, reopen sets the position to 0 and 3000
    // frames are skipped; from 5000 to 8000, 3000 are skipped without reopening. A jump back
    // therefore costs decoding everything before the target.
    if (frame < position_) reopen();
    skip(frame - position_);
}

// Replaces the buffer's contents from its first frame on. The answer falls below the wanted count
// only when the audio ends, and is 0 once nothing is left.
std::uint32_t AudioFile::read(AudioBuffer& buffer, std::uint32_t frameCount) {
    if (!(buffer.format() == processingFormat())) throw AudioFileError("Read buffer does not match the file's format");
    const std::uint32_t wanted = std::min(frameCount, buffer.frameCapacity());
    std::uint32_t done = 0;
    while (done < wanted) {
        Decoder& d = *decoder_;
        if (d.pendingFrames() == 0) {
            d.pending.assign(d.pending.size(), {});
            d.pendingOffset = 0;
            if (!decodeMore()) break;
        }
        // Frames left over wait for the next read. If 3000 are wanted and each batch brings 1024,
        // the takes are 1024, 1024 and 952, and 72 stay pending.
        const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(wanted - done, d.pendingFrames()));
        for (std::uint32_t c = 0; c < d.pending.size(); ++c) {
            const float* from = d.pending[c].data() + d.pendingOffset;
            std::copy(from, from + take, buffer.channel(c) + done);
        }
        d.pendingOffset += take;
        done += take;
    }
    position_ += done;
    buffer.setFrameLength(done);
    return done;
}

}  // namespace murmelo
