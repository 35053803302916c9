/*
 * Encodes captured mono samples to AAC and muxes them into one file as they arrive. A delivery
 * enters through the sink set in `record`, passes `take`, which drops the paused stretches, then
 * `write`, which meters it and hands it to the encoder's queue; whole frames leave the queue for
 * the codec, and finished packets for the muxer. The constructor must get as far as a written
 * header before any sample can be queued, and `stop` flushes that chain in the same order. One
 * mutex covers the encoder, pauses, meter sums and errors, because deliveries and the owner's
 * calls may come from different threads.
 */
#include "platform/audio_recording/audio_recorder.h"

#include "platform/audio_decoding/ffmpeg_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace tandro {

// The open muxer and encoder of one file, and the samples waiting for a full frame.
struct AudioRecorder::Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Serves as the next frame's timestamp. It trails `samplesTaken` by whatever still waits in
    // the queue.
    std::int64_t nextPts = 0;        // samples handed to the encoder so far
    std::int64_t samplesTaken = 0;   // samples received from the source so far
    int sampleRate = 48000;
    bool finished = false;

    // `avformat_free_context` does not close the file, so `pb` is closed before it. The stream
    // belongs to `format` and goes with it. This also cleans up after a constructor that threw
    // halfway, when some members are still null.
    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) av_audio_fifo_free(fifo);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Writes every packet the encoder has ready. Answers 0 or an FFmpeg error.
    int drainPackets() {
        while (true) {
            int result = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input first, EOF that it is fully flushed; both
            // are normal ends here.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
            if (result < 0) return result;
            // The muxer may replace the stream's time base when the header is written, so
            // timestamps counted in samples are converted for each packet.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_write_frame(format, packet);
            // `av_write_frame` leaves the packet's data with the caller, so it is released here
            // whether or not the write worked.
            av_packet_unref(packet);
            if (result < 0) return result;
        }
    }

    // Encodes `count` samples from the queue (fewer than a frame only for the last one).
    int encodeFromFifo(int count) {
        // Unreferencing resets the frame's fields as well as its buffer, so size, format, rate and
        // layout must be set again before a new buffer is requested. A fresh buffer each time
        // matters because the encoder may still hold the previous one.
        av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        int result = av_frame_get_buffer(frame, 0);
        if (result < 0) return result;
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count) != count) return AVERROR_BUG;
        frame->pts = nextPts;
        nextPts += count;
        result = avcodec_send_frame(codec, frame);
        if (result < 0) return result;
        return drainPackets();
    }

    // Queues the samples and encodes as many whole frames as that makes. With a `frame_size` of
    // 1024, a queue grown to 2500 samples yields two frames and leaves 452 for the next call or
    // for `finish`.
    int add(const float* samples, std::size_t count) {
        // FFmpeg's signature wants non-const planes, but the write only copies out of them.
        void* planes[1] = {const_cast<float*>(samples)};
        if (av_audio_fifo_write(fifo, planes, static_cast<int>(count)) < static_cast<int>(count)) {
            return AVERROR(ENOMEM);
        }
        samplesTaken += static_cast<std::int64_t>(count);
        while (av_audio_fifo_size(fifo) >= codec->frame_size) {
            if (const int result = encodeFromFifo(codec->frame_size); result < 0) return result;
        }
        return 0;
    }

    // Encodes the rest, flushes the encoder and writes the file's index.
    int finish() {
        if (finished) return 0;
        // Set before the work, so a failed finish is not tried again on a file that is already
        // closed.
        finished = true;
        int result = 0;
        const int left = av_audio_fifo_size(fifo);
        if (left > 0) {
            if (codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) {
                result = encodeFromFifo(left);
            } else {
                // Pad the last frame with silence.
                std::vector<float> silence(static_cast<std::size_t>(codec->frame_size - left), 0.0f);
                void* planes[1] = {silence.data()};
                av_audio_fifo_write(fifo, planes, static_cast<int>(silence.size()));
                result = encodeFromFifo(codec->frame_size);
            }
        }
        // A null frame tells the encoder that no more input comes, which makes it give up the
        // packets it still holds back.
        if (result >= 0) result = avcodec_send_frame(codec, nullptr);
        if (result >= 0) result = drainPackets();
        // The trailer and the close are attempted even after an encoding error, so what was
        // already written gets its ending. `result` keeps the first error met.
        const int trailer = av_write_trailer(format);
        if (result >= 0) result = trailer;
        const int closed = avio_closep(&format->pb);
        if (result >= 0) result = closed;
        return result;
    }
};

namespace {

constexpr std::int64_t kFragmentMicroseconds = 500'000;

// Only the steps that touch the file pass `result`; failures of settings or codec leave it at 0.
[[noreturn]] void failToCreate(const std::filesystem::path& url, const std::string& why, int result = 0) {
    throw AudioRecorderError("Could not create the recording file " + url.string() + ": " + why,
                             ffmpegSystemError(result));
}

}  // namespace

// Builds everything in a local `encoder` and moves it to `encoder_` only at the end. A throwing
// constructor does not run `~AudioRecorder`, so it is the local pointer that frees the half-built
// parts.
AudioRecorder::AudioRecorder(std::filesystem::path url, const AudioRecorderSettings& settings,
                             std::shared_ptr<AudioCaptureSource> source, PausedSpans leftOut)
    : url_(std::move(url)), source_(std::move(source)), sampleRate_(settings.sampleRate), leftOut_(std::move(leftOut)) {
    // The log level is global to the process, so the first recorder sets it for all.
    static std::once_flag quietLibraries;
    std::call_once(quietLibraries, [] { av_log_set_level(AV_LOG_ERROR); });  // no per-file encoder statistics
    if (!source_) failToCreate(url_, "no audio input");
    if (settings.formatID != AudioRecorderSettings::kFormatMPEG4AAC) failToCreate(url_, "unsupported format");
    if (settings.numberOfChannels != 1) failToCreate(url_, "only mono recording is supported");
    // Nothing here resamples: a mismatch would play at the wrong speed and pitch.
    if (settings.sampleRate != static_cast<int>(source_->sampleRate())) {
        failToCreate(url_, "the input runs at a different sample rate");
    }

    auto encoder = std::make_unique<Encoder>();
    encoder->sampleRate = settings.sampleRate;
    int result = avformat_alloc_output_context2(&encoder->format, nullptr, "ipod", url_.c_str());
    if (result < 0 || !encoder->format) failToCreate(url_, ffmpegErrorText(result));

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) failToCreate(url_, "no AAC encoder");
    encoder->codec = avcodec_alloc_context3(aac);
    // Planar float with a single channel is laid out just like the source's mono samples, so they
    // can be queued as one plane without conversion.
    encoder->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->codec->sample_rate = settings.sampleRate;
    encoder->codec->bit_rate = settings.encoderBitRate;
    encoder->codec->time_base = AVRational{1, settings.sampleRate};
    av_channel_layout_default(&encoder->codec->ch_layout, 1);
    // Such containers keep the codec's configuration in their header instead of in the packets.
    // The flag has to be set before the codec is opened.
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    result = avcodec_open2(encoder->codec, aac, nullptr);
    if (result < 0) failToCreate(url_, ffmpegErrorText(result));

    encoder->stream = avformat_new_stream(encoder->format, nullptr);
    if (!encoder->stream) failToCreate(url_, "no stream");
    encoder->stream->time_base = encoder->codec->time_base;
    // Copied after `avcodec_open2`, since opening is what fills in the configuration data the
    // header needs.
    result = avcodec_parameters_from_context(encoder->stream->codecpar, encoder->codec);
    if (result < 0) failToCreate(url_, ffmpegErrorText(result));

    result = avio_open(&encoder->format->pb, url_.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) failToCreate(url_, ffmpegErrorText(result), result);
    // The file's timing counts in samples (not the default milliseconds), so
    // its length says exactly how many of the decoded samples are audio and
    // which are the padding of the last frame.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movie_timescale", std::to_string(settings.sampleRate).c_str(), 0);
    // Written as a fragmented MP4 (still a valid ".m4a"): the audio goes to
    // disk in fragments of about half a second, each readable on its own, so
    // a process that dies loses no more than the fragment being gathered.
    if (settings.fragmented) {
        av_dict_set(&options, "movflags", "delay_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", std::to_string(kFragmentMicroseconds).c_str(), 0);
        // Pushes the output buffer to the file after each packet written, so a complete fragment
        // does not linger in memory.
        encoder->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }
    result = avformat_write_header(encoder->format, &options);
    av_dict_free(&options);
    if (result < 0) {
        // Closing also nulls `pb`, so `~Encoder` will not close it again. The removal uses the
        // non-throwing form to let the header's error be the one reported.
        avio_closep(&encoder->format->pb);
        std::error_code ignored;
        std::filesystem::remove(url_, ignored);
        failToCreate(url_, ffmpegErrorText(result), result);
    }

    // The frame size is known only once the codec is open. Four frames is just the starting
    // capacity; the queue grows when a write needs more.
    encoder->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, encoder->codec->frame_size * 4);
    encoder->frame = av_frame_alloc();
    encoder->packet = av_packet_alloc();
    if (!encoder->fifo || !encoder->frame || !encoder->packet) failToCreate(url_, "out of memory");
    encoder_ = std::move(encoder);
}

AudioRecorder::~AudioRecorder() {
    stop();
}

bool AudioRecorder::record() {
    if (stopped_) return false;
    // This holds during a pause too: calling `record` then answers true but leaves the recorder
    // paused, and only `resume` ends the pause.
    if (taking_) return true;
    // The sink is in place before the source starts: nothing it captures first is dropped.
    source_->setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
        take(samples, count, capturedAt);
    });
    try {
        source_->start();
    } catch (const AudioCaptureError& failure) {
        // Gives the sink back so that a later `record` can try again from the start.
        source_->clearSink(this);
        std::lock_guard lock(mutex_);
        lastError_ = failure.what();
        return false;
    }
    taking_ = true;
    recording_ = true;
    return true;
}

void AudioRecorder::pause(double at) {
    if (!recording_) return;
    // The recorder stays the sink: the sound captured before `at` may still be on its way.
    std::lock_guard lock(mutex_);
    leftOut_.pause(at);
    recording_ = false;
}

void AudioRecorder::resume(double at) {
    if (!taking_ || recording_ || stopped_) return;
    std::lock_guard lock(mutex_);
    leftOut_.resume(at);
    recording_ = true;
}

void AudioRecorder::stop() {
    // The exchange lets one call through; later ones, the destructor's included, return at once.
    if (stopped_.exchange(true)) return;
    source_->clearSink(this);
    taking_ = false;
    recording_ = false;
    std::lock_guard lock(mutex_);
    if (const int result = encoder_->finish(); result < 0) {
        if (lastError_.empty()) lastError_ = "Could not finish the recording file: " + ffmpegErrorText(result);
        if (!writeError_) writeError_ = ffmpegSystemError(result);
    }
}

void AudioRecorder::take(const float* samples, std::size_t count, double capturedAt) {
    std::function<void()> reportFailure;
    {
        std::lock_guard lock(mutex_);
        // A delivery that was waiting for the lock while `stop` finished the file ends here,
        // before it can reach the closed encoder.
        if (encoder_->finished) return;
        // A pause boundary may cut a piece, so each kept run comes as an offset and a length:
        // `first` 100 and `kept` 380 write samples 100 to 479.
        leftOut_.forEachKept(capturedAt, count, sampleRate_, [&](std::size_t first, std::size_t kept) {
            // Stored only when non-empty, so a later run of the same piece cannot wipe out the
            // handler.
            if (auto handler = write(samples + first, kept)) reportFailure = std::move(handler);
        });
    }
    // Outside the lock: the handler may ask the recorder about the failure.
    if (reportFailure) reportFailure();
}

std::function<void()> AudioRecorder::write(const float* samples, std::size_t count) {
    if (meteringEnabled_) {
        for (std::size_t i = 0; i < count; ++i) meterSumSquares_ += double(samples[i]) * samples[i];
        meterCount_ += static_cast<std::int64_t>(count);
    }
    if (const int result = encoder_->add(samples, count); result < 0) {
        if (lastError_.empty()) lastError_ = "Could not write the recording file: " + ffmpegErrorText(result);
        if (!writeError_) {
            writeError_ = ffmpegSystemError(result);
            // Reached once at most, as `writeError_` stays set from here on. The handler is handed
            // back instead of called because the caller still holds the lock.
            return std::move(writeFailureHandler_);
        }
    }
    return {};
}

std::optional<std::error_code> AudioRecorder::writeError() const {
    std::lock_guard lock(mutex_);
    return writeError_;
}

void AudioRecorder::setWriteFailureHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    writeFailureHandler_ = std::move(handler);
}

double AudioRecorder::currentTime() const {
    std::lock_guard lock(mutex_);
    // Counts samples on entering the queue, so it includes those not encoded yet: 96000 at 48000
    // Hz is 2 seconds.
    return double(encoder_->samplesTaken) / encoder_->sampleRate;
}

std::string AudioRecorder::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void AudioRecorder::updateMeters() {
    std::lock_guard lock(mutex_);
    if (!meteringEnabled_) {
        averagePower_ = -160.0f;
        return;
    }
    if (meterCount_ == 0) return;  // nothing new arrived: keep the last reading
    const double meanSquare = meterSumSquares_ / double(meterCount_);
    // Samples of constant size 0.5 have a mean square of 0.25, which gives about -6 dB. Zero is
    // handled apart because its logarithm is minus infinity.
    averagePower_ = meanSquare > 0.0 ? float(std::max(-160.0, 10.0 * std::log10(meanSquare))) : -160.0f;
    meterSumSquares_ = 0.0;
    meterCount_ = 0;
}

// Answers the reading stored by the last `updateMeters`; it measures nothing itself.
float AudioRecorder::averagePower(int channel) const {
    if (channel != 0) return -160.0f;
    std::lock_guard lock(mutex_);
    return meteringEnabled_ ? averagePower_ : -160.0f;
}

}  // namespace tandro
