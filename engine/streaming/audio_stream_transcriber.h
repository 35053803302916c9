#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/audio_processing.h"
#include "engine/decoding/decoding_options.h"
#include "engine/decoding/segment_seeking.h"
#include "engine/decoding/text_decoding.h"
#include "engine/decoding/transcribe_task.h"
#include "engine/models/audio_encoding.h"
#include "engine/models/feature_extracting.h"
#include "engine/models/whisper_tokenizer.h"
#include "engine/results/transcription_progress.h"
#include "engine/results/transcription_result.h"
#include "engine/results/transcription_segment.h"

namespace murmelo {

// Live transcription of the microphone. While capture runs, a loop re-transcribes the audio
// captured since the last confirmed point; after each pass all but the last
// `requiredSegmentsForConfirmation` segments become confirmed (fixed from then on) and the
// tail stays unconfirmed for the next pass to revise. Confirmed audio is dropped from the
// processor's buffer, so passes stay short however long the session runs.
//
// The whole output is one state record, published to the state callback after every change
// as (before, after). Operations are serialised on the transcriber's own lock; the callback is
// called with it held, on the thread that made the change (the loop's, the audio thread's or
// the caller of stop), and may read `state()` but must not call start or stop.
class AudioStreamTranscriber {
public:
    static constexpr const char* kWaitingText = "Waiting for speech...";

    struct State {
        bool isRecording = false;
        int currentFallbacks = 0;
        // Samples in the processor's buffer when the last transcribed pass began.
        int lastBufferSize = 0;
        // End (seconds since the session began) of the last confirmed segment.
        float lastConfirmedSegmentEndSeconds = 0.0f;
        std::vector<float> bufferEnergy;
        std::string currentText;
        std::vector<TranscriptionSegment> confirmedSegments;
        std::vector<TranscriptionSegment> unconfirmedSegments;
        std::vector<std::string> unconfirmedText;

        friend bool operator==(const State&, const State&) = default;
    };
    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;
    // How the loop waits for new audio: returns after `limit` or once `wake` answers true.
    using Waiter = std::function<void(std::unique_lock<std::recursive_mutex>& lock, std::chrono::milliseconds limit,
                                      const std::function<bool()>& wake)>;

    AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
                           std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                           std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
                           DecodingOptions decodingOptions, int requiredSegmentsForConfirmation = 2,
                           float silenceThreshold = 0.3f, int compressionCheckWindow = 60, bool useVAD = true,
                           StateChangeCallback stateChangeCallback = nullptr);
    // With a transcribe task of the caller's.
    AudioStreamTranscriber(std::shared_ptr<TranscribeTask> transcribeTask, std::shared_ptr<AudioProcessing> audioProcessor,
                           DecodingOptions decodingOptions, int requiredSegmentsForConfirmation = 2,
                           float silenceThreshold = 0.3f, int compressionCheckWindow = 60, bool useVAD = true,
                           StateChangeCallback stateChangeCallback = nullptr);
    ~AudioStreamTranscriber();
    AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
    AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

    State state() const;
    int requiredSegmentsForConfirmation() const { return requiredSegmentsForConfirmation_; }
    bool useVAD() const { return useVAD_; }
    float silenceThreshold() const { return silenceThreshold_; }
    int compressionCheckWindow() const { return compressionCheckWindow_; }
    const std::shared_ptr<TranscribeTask>& transcribeTask() const { return transcribeTask_; }
    // Replaces how the loop waits between looks at the buffer (tests).
    void setWaiter(Waiter waiter);

    // Starts capture from the default input and runs passes until `stop`; returns when the loop
    // has ended. Returns at once when already recording, and without starting when microphone
    // access is refused. A capture that cannot start, or a pass that fails, ends the session
    // (capture stopped, not recording) and is thrown.
    void start();
    // Ends capture and the loop; a pass under way finishes and its results reach the state.
    void stop();
    void refreshBufferEnergy();
    void applyProgress(const TranscriptionProgress& progress);
    // One turn of the loop: transcribes when more than a second of new audio holds voice,
    // otherwise waits for audio.
    void runPass();
    // The transcription of the samples from the last confirmed point.
    std::shared_ptr<TranscriptionResult> transcribeBuffer(const std::vector<float>& samples);
    // false (stop this window) when the recent tokens repeat too much or the average log
    // probability is too low; nothing otherwise.
    static std::optional<bool> earlyStopDecision(const TranscriptionProgress& progress, const DecodingOptions& options,
                                                 int compressionCheckWindow);

private:
    template <typename Change>
    void mutate(Change&& change);
    void waitForAudio();
    void endSession();

    mutable std::recursive_mutex context_;
    std::condition_variable_any wakeup_;
    State state_;
    StateChangeCallback stateChangeCallback_;
    int requiredSegmentsForConfirmation_;
    bool useVAD_;
    float silenceThreshold_;
    int compressionCheckWindow_;
    std::shared_ptr<TranscribeTask> transcribeTask_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    DecodingOptions decodingOptions_;
    Waiter waiter_;
    // Samples of this session already dropped from the processor's buffer.
    std::int64_t droppedSamples_ = 0;
    // Bumped by every captured buffer, so the loop's wait never misses one.
    std::uint64_t audioGeneration_ = 0;
    std::uint64_t seenGeneration_ = 0;
    // Serialises bringing capture up and down (never held by the audio thread).
    std::mutex controlMutex_;
    // What the capture callback holds instead of the transcriber: cleared when it goes away.
    struct Anchor {
        std::mutex mutex;
        AudioStreamTranscriber* transcriber;
    };
    std::shared_ptr<Anchor> anchor_;
};

}  // namespace murmelo
