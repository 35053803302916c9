/*
 * Copies the captured samples, transcribes them once more than a second is new and voice is found,
 * and splits the resulting segments into a confirmed list and a tail that the next pass replaces.
 * start() drives runPass() on its caller's thread, while the capture callback refreshes the
 * energies and bumps a generation counter that ends the loop's wait. State changes go through
 * mutate() under the recursive context_ lock. Where controlMutex_ is needed as well, it is taken
 * before context_. Segment times are kept from the start of the session, and droppedSamples_ links
 * them to the trimmed buffer.
 */
#include "engine/streaming/audio_stream_transcriber.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_processor.h"
#include "engine/results/text_utilities.h"
#include "engine/support/logging.h"

namespace murmelo {

namespace {

constexpr double kSampleRate = 16000.0;
// Limit of a single wait: runPass() then returns, so start() checks isRecording again even when no
// audio arrives.
constexpr std::chrono::milliseconds kPollInterval{100};

// wait_for gives up one level of the recursive lock while it sleeps, so the caller must hold it
// exactly once; otherwise the audio thread could not get in to signal.
void defaultWaiter(std::condition_variable_any& wakeup, std::unique_lock<std::recursive_mutex>& lock,
                   std::chrono::milliseconds limit, const std::function<bool()>& wake) {
    wakeup.wait_for(lock, limit, wake);
}

// The run must appear as one contiguous stretch: in {A, B, C} the run {B, C} is found, {A, C} is
// not.
bool containsRun(const std::vector<TranscriptionSegment>& haystack, const std::vector<TranscriptionSegment>& run) {
    if (run.empty()) return true;
    return std::search(haystack.begin(), haystack.end(), run.begin(), run.end()) != haystack.end();
}

// Moves segment times from the start of the trimmed buffer to the start of the session.
void shift(std::vector<TranscriptionSegment>& segments, std::int64_t droppedSamples) {
    if (droppedSamples == 0) return;
    // With 48000 samples dropped this is 3.0 s, so a segment at 0.5 to 1.5 moves to 3.5 to 4.5.
    const auto seconds = static_cast<float>(static_cast<double>(droppedSamples) / kSampleRate);
    for (auto& segment : segments) {
        segment.seek += static_cast<int>(droppedSamples);
        segment.start += seconds;
        segment.end += seconds;
        if (segment.words) {
            for (auto& word : *segment.words) {
                word.start += seconds;
                word.end += seconds;
            }
        }
    }
}

// Characters (code points) of a UTF-8 text.
std::size_t characterCount(const std::string& text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so "é" (0xC3 0xA9)
    // counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// audioProcessor is copied into both places rather than moved: the task and this object share it,
// and the order in which the arguments are evaluated is not fixed.
AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder,
                                               std::shared_ptr<FeatureExtracting> featureExtractor,
                                               std::shared_ptr<SegmentSeeking> segmentSeeker,
                                               std::shared_ptr<TextDecoding> textDecoder,
                                               std::shared_ptr<const WhisperTokenizer> tokenizer,
                                               std::shared_ptr<AudioProcessing> audioProcessor,
                                               DecodingOptions decodingOptions, int requiredSegmentsForConfirmation,
                                               float silenceThreshold, int compressionCheckWindow, bool useVAD,
                                               StateChangeCallback stateChangeCallback)
    : AudioStreamTranscriber(std::make_shared<TranscribeTask>(TranscriptionTimings{}, std::make_shared<Progress>(),
                                                              audioProcessor, std::move(audioEncoder),
                                                              std::move(featureExtractor), std::move(segmentSeeker),
                                                              std::move(textDecoder), std::move(tokenizer)),
                             audioProcessor, std::move(decodingOptions), requiredSegmentsForConfirmation,
                             silenceThreshold, compressionCheckWindow, useVAD, std::move(stateChangeCallback)) {}

// A negative segment count is raised to 0, because runPass() casts it to an unsigned size and -1
// would become a huge number that no pass could exceed.
AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<TranscribeTask> transcribeTask,
                                               std::shared_ptr<AudioProcessing> audioProcessor,
                                               DecodingOptions decodingOptions, int requiredSegmentsForConfirmation,
                                               float silenceThreshold, int compressionCheckWindow, bool useVAD,
                                               StateChangeCallback stateChangeCallback)
    : stateChangeCallback_(std::move(stateChangeCallback)),
      requiredSegmentsForConfirmation_(std::max(requiredSegmentsForConfirmation, 0)),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(compressionCheckWindow),
      transcribeTask_(std::move(transcribeTask)),
      audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)),
      anchor_(std::make_shared<Anchor>()) {
    anchor_->transcriber = this;
    waiter_ = [this](std::unique_lock<std::recursive_mutex>& lock, std::chrono::milliseconds limit,
                     const std::function<bool()>& wake) { defaultWaiter(wakeup_, lock, limit, wake); };
}

AudioStreamTranscriber::~AudioStreamTranscriber() {
    // The capture callback holds this mutex while it uses the transcriber, so destruction waits
    // for a callback under way, and later ones find a null pointer.
    std::lock_guard lock(anchor_->mutex);
    anchor_->transcriber = nullptr;
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
    std::lock_guard lock(context_);
    return state_;
}

void AudioStreamTranscriber::setWaiter(Waiter waiter) {
    std::lock_guard lock(context_);
    waiter_ = std::move(waiter);
}

// Each call is one published change, so several calls in a row show the callback the states in
// between. The recursive lock lets methods that already hold context_ call this.
template <typename Change>
void AudioStreamTranscriber::mutate(Change&& change) {
    std::lock_guard lock(context_);
    const State old = state_;
    change(state_);
    if (stateChangeCallback_) stateChangeCallback_(old, state_);
}

void AudioStreamTranscriber::start() {
    {
        std::lock_guard lock(context_);
        if (state_.isRecording) return;
    }
    // Asked with no lock held, so state() and stop() stay usable while the request is pending.
    if (!audioProcessor_->requestRecordPermission()) {
        Logging::error("Microphone access was not granted.");
        return;
    }
    {
        // Capture comes up whole before a stop can act, so a stop never misses it.
        std::lock_guard control(controlMutex_);
        {
            // This lock is released before capture starts, since the audio callback needs context_
            // to refresh the energies.
            std::lock_guard lock(context_);
            if (state_.isRecording) return;  // another start got here first
            // A new session: the processor's buffer starts empty again, so positions of the last
            // session mean nothing any more.
            mutate([](State& state) {
                state.isRecording = true;
                state.lastBufferSize = 0;
                state.lastConfirmedSegmentEndSeconds = 0.0f;
            });
            droppedSamples_ = 0;
            // Buffers counted before this session must not end its first wait.
            seenGeneration_ = audioGeneration_;
        }
        try {
            // The callback owns a share of the anchor, so the mutex it locks still exists even if
            // the callback outlives the transcriber.
            audioProcessor_->startRecordingLive(std::nullopt, [anchor = anchor_](const std::vector<float>&) {
                std::lock_guard lock(anchor->mutex);
                if (anchor->transcriber) anchor->transcriber->refreshBufferEnergy();
            });
        } catch (const std::exception& error) {
            Logging::error("Error:", error.what());
            // isRecording was set before capture was tried; left true, it would make the next
            // start() return at once.
            mutate([](State& state) { state.isRecording = false; });
            audioProcessor_->stopRecording();
            throw;
        }
    }
    Logging::info("Realtime transcription has started");

    // The flag is looked at between passes only, which is why a pass under way finishes after
    // stop().
    while (state().isRecording) {
        try {
            runPass();
        } catch (const std::exception& error) {
            Logging::error("Error:", error.what());
            endSession();
            throw;
        }
    }
}

void AudioStreamTranscriber::endSession() {
    std::lock_guard control(controlMutex_);
    mutate([](State& state) { state.isRecording = false; });
    // The flag has to change before the notification, or the woken loop would find its condition
    // still false and go back to sleep.
    wakeup_.notify_all();
    audioProcessor_->stopRecording();
}

void AudioStreamTranscriber::stop() {
    {
        std::lock_guard control(controlMutex_);
        mutate([](State& state) { state.isRecording = false; });
        wakeup_.notify_all();
        // Outside the transcriber's lock: stopping waits for the audio thread, which may be
        // waiting for that lock to refresh the energies.
        audioProcessor_->stopRecording();
    }
    Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::refreshBufferEnergy() {
    std::lock_guard lock(context_);
    const auto energy = audioProcessor_->relativeEnergy();
    mutate([&](State& state) { state.bufferEnergy = energy; });
    // Counted under the lock that the wait condition is read under. A buffer that arrives between
    // a pass's snapshot and its wait leaves the two counters different, say 8 against 7, and the
    // wait ends at once.
    ++audioGeneration_;
    wakeup_.notify_all();
}

void AudioStreamTranscriber::applyProgress(const TranscriptionProgress& progress) {
    std::lock_guard lock(context_);
    const int fallbacks = static_cast<int>(progress.timings.totalDecodingFallbacks);
    // Text shorter than before means decoding began on a new text. With the fallback count
    // unchanged the old text is kept in unconfirmedText; with a changed count it was an attempt
    // being retried and is given up. This must run before the two updates below overwrite the
    // values it compares.
    if (characterCount(progress.text) < characterCount(state_.currentText)) {
        if (fallbacks == state_.currentFallbacks) {
            mutate([](State& state) { state.unconfirmedText.push_back(state.currentText); });
        } else {
            Logging::info("Fallback occured:", fallbacks);
        }
    }
    mutate([&](State& state) { state.currentText = progress.text; });
    mutate([&](State& state) { state.currentFallbacks = fallbacks; });
}

void AudioStreamTranscriber::waitForAudio() {
    std::unique_lock lock(context_);
    if (!state_.isRecording) return;
    waiter_(lock, kPollInterval, [this] { return !state_.isRecording || audioGeneration_ != seenGeneration_; });
}

void AudioStreamTranscriber::runPass() {
    std::vector<float> buffer;
    std::vector<AudioEnergyRecord> energy;
    int lastBufferSize;
    {
        std::lock_guard lock(context_);
        // Noted before the samples are copied: audio arriving in between may cause one needless
        // wake, but is not slept through.
        seenGeneration_ = audioGeneration_;
        buffer = audioProcessor_->audioSamples();
        energy = audioProcessor_->audioEnergy();
        lastBufferSize = state_.lastBufferSize;
    }
    // Signed, so a buffer shorter than the last recorded size gives a negative count and not a
    // huge one.
    const auto newSamples = static_cast<std::int64_t>(buffer.size()) - lastBufferSize;
    const float newSeconds = static_cast<float>(newSamples) / 16000.0f;

    auto waitingText = [this] {
        std::lock_guard lock(context_);
        if (state_.currentText.empty()) mutate([](State& state) { state.currentText = kWaitingText; });
    };
    // Exactly 16000 new samples are 1.0 s and still wait; 16001 go on.
    if (!(newSeconds > 1.0f)) {
        waitingText();
        waitForAudio();
        return;
    }
    const bool voice = !useVAD_ || AudioProcessor::isVoiceDetected(energy, newSeconds, silenceThreshold_);
    // lastBufferSize is left alone here, so quiet samples still count as new on the next turn.
    if (!voice) {
        Logging::debug("No voice detected, skipping transcribe");
        waitingText();
        waitForAudio();
        return;
    }

    // Set before transcribing, so samples captured during the pass count as new afterwards.
    // context_ is not held across transcribeBuffer(), which leaves the audio thread and stop()
    // free to work.
    mutate([&](State& state) { state.lastBufferSize = static_cast<int>(buffer.size()); });
    const auto result = transcribeBuffer(buffer);

    std::lock_guard lock(context_);
    mutate([](State& state) { state.currentText.clear(); });
    mutate([](State& state) { state.unconfirmedText.clear(); });

    std::vector<TranscriptionSegment> segments = result ? result->segments() : std::vector<TranscriptionSegment>{};
    // Must use droppedSamples_ as it was when the buffer was copied, so it comes before the drop
    // at the end of this pass.
    shift(segments, droppedSamples_);
    const std::size_t n = segments.size();
    const auto r = static_cast<std::size_t>(requiredSegmentsForConfirmation_);
    // With 5 segments and r = 2 the first 3 are confirmed and the last 2 form the tail; with only
    // 2 segments nothing is confirmed.
    if (n > r) {
        std::vector<TranscriptionSegment> newlyConfirmed(segments.begin(), segments.end() - static_cast<std::ptrdiff_t>(r));
        std::vector<TranscriptionSegment> tail(segments.end() - static_cast<std::ptrdiff_t>(r), segments.end());
        // A segment cannot end after the audio it came from; a model that says otherwise must
        // not push the next pass's start past audio that was never heard.
        const auto audioEnd = static_cast<float>(static_cast<double>(droppedSamples_ + static_cast<std::int64_t>(buffer.size())) / kSampleRate);
        // With 32000 samples dropped and 48000 in the buffer the audio ends at 5.0 s, so a segment
        // end of 5.4 is cut to 5.0.
        const float end = std::min(newlyConfirmed.back().end, audioEnd);
        // The confirmed end only moves forward within a session; a pass that does not get past it
        // adds no confirmed segments.
        if (end > state_.lastConfirmedSegmentEndSeconds) {
            mutate([&](State& state) { state.lastConfirmedSegmentEndSeconds = end; });
            if (!containsRun(state_.confirmedSegments, newlyConfirmed)) {
                mutate([&](State& state) {
                    state.confirmedSegments.insert(state.confirmedSegments.end(), newlyConfirmed.begin(), newlyConfirmed.end());
                });
            }
        }
        mutate([&](State& state) { state.unconfirmedSegments = std::move(tail); });
    } else {
        mutate([&](State& state) { state.unconfirmedSegments = std::move(segments); });
    }

    // Confirmed audio is never transcribed again: drop it from the processor's buffer, in one
    // step so that samples captured meanwhile stay.
    const auto confirmedSample = static_cast<std::int64_t>(std::floor(state_.lastConfirmedSegmentEndSeconds * kSampleRate));
    // Turns the session position into a buffer position: a confirmed end of 4.5 s is sample 72000,
    // and with 32000 already dropped 40000 remain to drop. The cap keeps samples captured after
    // the snapshot out of the drop.
    const std::int64_t drop = std::min<std::int64_t>(confirmedSample - droppedSamples_, state_.lastBufferSize);
    if (drop > 0) {
        const auto dropped = static_cast<std::int64_t>(audioProcessor_->dropOldestAudioSamples(static_cast<std::size_t>(drop)));
        // Counts what the processor reports as dropped, not what was asked for, so later time
        // shifts match the buffer.
        droppedSamples_ += dropped;
        // Keeps the count of new samples right: 48000 less 40000 leaves 8000, so a buffer that has
        // grown to 18000 holds 10000 new ones.
        mutate([&](State& state) { state.lastBufferSize -= static_cast<int>(dropped); });
    }
}

std::shared_ptr<TranscriptionResult> AudioStreamTranscriber::transcribeBuffer(const std::vector<float>& samples) {
    DecodingOptions options = decodingOptions_;
    {
        std::lock_guard lock(context_);
        // The confirmed end counted from the start of what the buffer still holds.
        const double dropped = static_cast<double>(droppedSamples_) / kSampleRate;
        // Confirmed at 4.5 s with 4.0 s dropped, the pass starts 0.5 s into the buffer. The lower
        // bound of 0 keeps the start inside it.
        options.clipTimestamps = {
            static_cast<float>(std::max(0.0, static_cast<double>(state_.lastConfirmedSegmentEndSeconds) - dropped))};
    }
    const int window = compressionCheckWindow_;
    return transcribeTask_->run(samples, options, [this, options, window](const TranscriptionProgress& progress) {
        // Progress reaches the state before the verdict, so a window that is stopped has still
        // published its last text.
        applyProgress(progress);
        return earlyStopDecision(progress, options, window);
    });
}

std::optional<bool> AudioStreamTranscriber::earlyStopDecision(const TranscriptionProgress& progress,
                                                               const DecodingOptions& options, int compressionCheckWindow) {
    // Without a threshold there is nothing to compare the repetition with, so no verdict.
    if (options.compressionRatioThreshold && compressionCheckWindow >= 0 &&
        static_cast<std::size_t>(compressionCheckWindow) < progress.tokens.size()) {
        // Needs more tokens than the window: with a window of 60, 61 tokens have their last 60
        // checked and 60 tokens are not checked at all.
        const std::vector<int> recent(progress.tokens.end() - compressionCheckWindow, progress.tokens.end());
        if (TextUtilities::compressionRatio(recent) > *options.compressionRatioThreshold) return false;
    }
    // Both values must be present; an average of -1.2 against a threshold of -1.0 stops the
    // window.
    if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) return false;
    return std::nullopt;
}

}  // namespace murmelo
