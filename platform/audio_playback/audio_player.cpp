/*
 * Plays a file by pulling: the output's thread calls render(), which takes samples out of a
 * libavfilter graph and, whenever the graph runs dry, has feed() read another block from the file.
 * The controls and render() share one State under its mutex, so a seek or speed change falls
 * between two render calls. The output is started and stopped without that mutex, because stopping
 * waits for a render call that may need it. Once the graph is drained, render() marks the player
 * as ended, and the next play() seeks to the start first.
 */
#include "platform/audio_playback/audio_player.h"

#include "platform/audio_playback/audio_file_reader.h"
#include "platform/audio_playback/port_audio_output.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace tandro {

namespace {

// Frames asked of the reader per feed; a read may give fewer, and 0 means the end.
constexpr std::size_t kDecodeBlock = 1024;

// Four fixed decimals, used both for the filter's option and for its command: 1.5 becomes
// "1.5000".
std::string tempoText(float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(rate));
    return text;
}

}  // namespace

struct AudioPlayer::State {
    std::unique_ptr<AudioFileReader> reader;
    std::unique_ptr<AudioOutput> output;
    int sampleRate = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    double duration = 0;

    // Guards the fields below, and the use of the reader, between the controls and render().
    mutable std::mutex mutex;
    bool playing = false;
    bool atEnd = false;
    double position = 0;
    bool rateEnabled = false;
    float rate = 1.0f;
    // Speed the graph was last given. render() needs it to turn output frames into file time;
    // `rate` may differ from it while the speed control is off.
    float graphRate = 1.0f;

    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* tempo = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* outFrame = nullptr;
    std::int64_t inputPts = 0;
    bool inputEnded = false;
    std::vector<float> leftover;  // interleaved frames taken from the sink, not yet rendered
    std::size_t leftoverOffset = 0;
    std::vector<std::vector<float>> planes;

    // The output goes first: its thread may be inside render(), which uses the graph, the frame
    // and the reader.
    ~State() {
        if (output) output->stop();
        output.reset();
        avfilter_graph_free(&graph);
        av_frame_free(&outFrame);
    }

    float effectiveRate() const { return rateEnabled ? rate : 1.0f; }

    // source (float planes) → atempo → float interleaved, mono or stereo → sink
    bool buildGraph() {
        // Freeing the graph frees its filters too, so the pointers to them are cleared with it.
        avfilter_graph_free(&graph);
        source = tempo = sink = nullptr;
        graph = avfilter_graph_alloc();
        if (!graph) return false;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, inputChannels);
        char layoutText[64] = {};
        av_channel_layout_describe(&layout, layoutText, sizeof layoutText);
        av_channel_layout_uninit(&layout);
        // One tick is one sample, so timestamps can be plain frame counts. Stereo at 44100 starts
        // with "time_base=1/44100:sample_rate=44100".
        const std::string sourceArgs = "time_base=1/" + std::to_string(sampleRate) +
                                       ":sample_rate=" + std::to_string(sampleRate) +
                                       ":sample_fmt=fltp:channel_layout=" + layoutText;
        graphRate = effectiveRate();
        const std::string tempoArgs = "tempo=" + tempoText(graphRate);
        const std::string formatArgs = std::string("sample_fmts=flt:channel_layouts=") +
                                       (outputChannels == 1 ? "mono" : "stereo") +
                                       ":sample_rates=" + std::to_string(sampleRate);
        AVFilterContext* format = nullptr;
        if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", sourceArgs.c_str(),
                                         nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo", tempoArgs.c_str(),
                                         nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format", formatArgs.c_str(),
                                         nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         graph) < 0 ||
            avfilter_link(source, 0, tempo, 0) < 0 || avfilter_link(tempo, 0, format, 0) < 0 ||
            avfilter_link(format, 0, sink, 0) < 0 || avfilter_graph_config(graph, nullptr) < 0) {
            avfilter_graph_free(&graph);
            source = tempo = sink = nullptr;
            return false;
        }
        // A new graph has seen no input: timestamps restart at 0 and samples taken from the old
        // graph are dropped.
        inputPts = 0;
        inputEnded = false;
        leftover.clear();
        leftoverOffset = 0;
        return true;
    }

    // Hands the new speed to the running filter, or rebuilds it when it will not take it.
    void applyRate() {
        const float wanted = effectiveRate();
        // A rate set while the speed control is off ends here, since both sides are 1.
        if (!graph || wanted == graphRate) return;
        const std::string text = tempoText(wanted);
        char reply[64] = {};
        if (avfilter_graph_send_command(graph, "tempo", "tempo", text.c_str(), reply, sizeof reply, 0) >= 0) {
            graphRate = wanted;
        } else {
            // buildGraph() reads effectiveRate() itself, so the new graph is set up with the
            // wanted speed.
            buildGraph();
        }
    }

    // The caller holds the mutex. NaN is tested apart because clamp would return it unchanged;
    // with a duration of 10, -3 gives 0 and 12 gives 10. Rebuilding the graph discards audio from
    // the old place and replaces a graph whose input has ended, which would take no more blocks.
    void seekLocked(double seconds) {
        position = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, duration);
        atEnd = false;
        reader->seek(position);
        buildGraph();
    }

    // Feeds the next decoded block to the filter (or the end of input); false
    // when nothing more can be fed.
    bool feed() {
        if (inputEnded) return false;
        std::size_t got = 0;
        try {
            got = reader->read(planes, kDecodeBlock);
        } catch (const AudioFileError&) {
            got = 0;  // a broken tail ends the playback where it breaks
        }
        if (got == 0) {
            inputEnded = true;
            // A null frame marks the end of input. Answering true sends render() back to the sink
            // for samples the tempo filter still holds; a further call answers false.
            return av_buffersrc_add_frame(source, nullptr) >= 0;
        }
        AVFrame* in = av_frame_alloc();
        if (!in) return false;
        in->format = AV_SAMPLE_FMT_FLTP;
        in->sample_rate = sampleRate;
        av_channel_layout_default(&in->ch_layout, inputChannels);
        in->nb_samples = static_cast<int>(got);
        in->pts = inputPts;
        inputPts += static_cast<std::int64_t>(got);
        if (av_frame_get_buffer(in, 0) < 0) {
            av_frame_free(&in);
            return false;
        }
        for (int c = 0; c < inputChannels; ++c) std::memcpy(in->extended_data[c], planes[c].data(), got * sizeof(float));
        // The source takes over the frame's buffers, leaving only the empty frame to free.
        const int rc = av_buffersrc_add_frame(source, in);
        av_frame_free(&in);
        return rc >= 0;
    }

    // Runs on the output's thread. A short count tells the output that the audio is over, so the
    // loop goes on until the block is full or the graph can give no more.
    std::size_t render(float* out, std::size_t frames) {
        std::lock_guard lock(mutex);
        if (!playing) return 0;
        const auto channels = static_cast<std::size_t>(outputChannels);
        std::size_t produced = 0;
        bool ended = !graph;
        while (produced < frames && !ended) {
            if (leftoverOffset < leftover.size()) {
                // The filter's frames need not match the block asked for, so the remainder waits
                // in `leftover`. In stereo, 800 samples left are 400 frames; a request for 256
                // takes 512 samples and leaves 288.
                const std::size_t take = std::min(frames - produced, (leftover.size() - leftoverOffset) / channels);
                std::memcpy(out + produced * channels, leftover.data() + leftoverOffset, take * channels * sizeof(float));
                leftoverOffset += take * channels;
                produced += take;
                continue;
            }
            const int rc = av_buffersink_get_frame(sink, outFrame);
            if (rc >= 0) {
                const auto* samples = reinterpret_cast<const float*>(outFrame->data[0]);
                leftover.assign(samples, samples + static_cast<std::size_t>(outFrame->nb_samples) * channels);
                leftoverOffset = 0;
                av_frame_unref(outFrame);
            } else if (rc == AVERROR(EAGAIN)) {
                // The sink has nothing ready until more input arrives, so feed one block and ask
                // again.
                if (!feed()) ended = true;
            } else {
                ended = true;  // the filter has given its last frame
            }
        }
        // Each output frame covers graphRate frames of the file: 1024 frames at 48000 and rate 2
        // advance the position by 2048 / 48000, about 0.043 s.
        position = std::min(duration, position + static_cast<double>(produced) * graphRate / sampleRate);
        if (ended) {
            playing = false;
            atEnd = true;
            // The summed steps may fall short of the duration, so the end is set outright.
            position = duration;
        }
        return produced;
    }
};

AudioPlayer::AudioPlayer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AudioPlayer::~AudioPlayer() = default;

std::unique_ptr<AudioPlayer> AudioPlayer::open(const std::filesystem::path& file, std::unique_ptr<AudioOutput> output,
                                               std::string* error) {
    auto state = std::make_unique<State>();
    try {
        state->reader = std::make_unique<AudioFileReader>(file);
        state->sampleRate = state->reader->sampleRate();
        state->inputChannels = state->reader->channelCount();
        state->duration = state->reader->durationSeconds();
    } catch (const AudioFileError& e) {
        if (error) *error = e.what();
        return nullptr;
    }
    // Mono stays mono; anything wider leaves the graph as stereo, so 6 channels become 2.
    state->outputChannels = std::min(state->inputChannels, 2);
    state->outFrame = av_frame_alloc();
    if (!state->outFrame || !state->buildGraph()) {
        if (error) *error = "cannot set up the time-stretch filter";
        return nullptr;
    }
    state->output = output ? std::move(output) : std::make_unique<PortAudioOutput>();
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(state)));
}

double AudioPlayer::duration() const {
    // Needs no lock: open() sets the value before the player exists, and it stays fixed.
    return state_->duration;
}

double AudioPlayer::currentTime() const {
    std::lock_guard lock(state_->mutex);
    return state_->position;
}

void AudioPlayer::setCurrentTime(double seconds) {
    std::lock_guard lock(state_->mutex);
    state_->seekLocked(seconds);
}

bool AudioPlayer::enableRate() const {
    std::lock_guard lock(state_->mutex);
    return state_->rateEnabled;
}

void AudioPlayer::setEnableRate(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->rateEnabled = enabled;
    state_->applyRate();
}

float AudioPlayer::rate() const {
    std::lock_guard lock(state_->mutex);
    return state_->rate;
}

void AudioPlayer::setRate(float rate) {
    std::lock_guard lock(state_->mutex);
    // Checked before the clamp, which would let NaN through; a rate of 3 is stored as 2.
    if (std::isnan(rate)) return;
    state_->rate = std::clamp(rate, kMinimumRate, kMaximumRate);
    state_->applyRate();
}

bool AudioPlayer::play() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->playing) return true;
        // A finished player starts over, while one whose graph could not be built tries again at
        // its current position.
        if (state_->atEnd || !state_->graph) state_->seekLocked(state_->atEnd ? 0.0 : state_->position);
        // Set before the output starts, because render() gives 0 frames while this is false and
        // the output would end at once.
        state_->playing = true;
    }
    // The callback keeps a plain pointer, which stays valid because ~State stops the output before
    // anything is freed.
    State* state = state_.get();
    const bool started = state->output->start(state->sampleRate, state->outputChannels,
                                              [state](float* out, std::size_t frames) { return state->render(out, frames); });
    if (!started) {
        std::lock_guard lock(state_->mutex);
        // Undone so that a later play() tries the output again instead of returning early.
        state_->playing = false;
    }
    return started;
}

void AudioPlayer::pause() {
    {
        std::lock_guard lock(state_->mutex);
        // The lock must be released before the output is stopped: stop() waits for a running
        // render(), which may itself be waiting for the lock.
        state_->playing = false;
    }
    state_->output->stop();
}

void AudioPlayer::stop() {
    pause();
}

bool AudioPlayer::isPlaying() const {
    std::lock_guard lock(state_->mutex);
    return state_->playing;
}

}  // namespace tandro
