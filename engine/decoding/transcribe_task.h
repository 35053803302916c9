#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/audio/audio_processing.h"
#include "engine/decoding/decoding_options.h"
#include "engine/decoding/greedy_token_sampler.h"
#include "engine/decoding/segment_seeking.h"
#include "engine/decoding/text_decoding.h"
#include "engine/models/audio_encoding.h"
#include "engine/models/feature_extracting.h"
#include "engine/models/whisper_tokenizer.h"
#include "engine/progress.h"
#include "engine/results/transcription_result.h"

namespace murmelo {

// Transcribes one array of 16 kHz mono samples into one TranscriptionResult, window by window:
// each 30-second window is padded, turned into mel features and encoder embeddings, decoded at
// rising temperatures until the result passes the quality rules, cut into timed segments (with
// word timings on request), reported and collected. The task owns no model; it drives the
// components it is given. One run at a time.
class TranscribeTask {
public:
    using SegmentCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

    // Without a progress object a new one is made; without an audio processor a new
    // AudioProcessor.
    TranscribeTask(TranscriptionTimings timings, std::shared_ptr<Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer);
    virtual ~TranscribeTask() = default;

    TranscriptionTimings timings() const;
    void setTimings(TranscriptionTimings timings);
    std::shared_ptr<const WhisperTokenizer> tokenizer() const { return tokenizer_; }
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) { tokenizer_ = std::move(tokenizer); }
    const SegmentCallback& segmentDiscoveryCallback() const { return segmentDiscoveryCallback_; }
    void setSegmentDiscoveryCallback(SegmentCallback callback) { segmentDiscoveryCallback_ = std::move(callback); }
    const std::shared_ptr<Progress>& progress() const { return progress_; }
    // Random words for the samplers of the fallback temperatures (the system's by default).
    void setRandomSource(GreedyTokenSampler::RandomSource randomSource) { randomSource_ = std::move(randomSource); }

    // Transcribes the samples. The callback sees the progress of every decoding step and may
    // answer false to stop the current window early. A stop request on `stop` fails the run with
    // std::system_error (operation_canceled) at the next window stage. Component failures are
    // passed on; the progress object is then left where it was.
    virtual std::shared_ptr<TranscriptionResult> run(const std::vector<float>& samples,
                                                     const std::optional<DecodingOptions>& options = std::nullopt,
                                                     const TranscriptionCallback& callback = {}, std::stop_token stop = {});

    // The text of the tokens below the special tokens, trimmed of spaces and tabs; the language
    // or "en".
    virtual std::shared_ptr<TranscriptionResult> makeResult(const std::vector<int>& tokens,
                                                            const std::vector<TranscriptionSegment>& segments,
                                                            const std::optional<std::string>& language,
                                                            const TranscriptionTimings& timings) const;

protected:
    // Called once per window after padding, before feature extraction.
    virtual void beforeWindowDecoding(const MLMultiArray& paddedWindow, int seek, int windowSize);
    // Called once per window with segments; its answer replaces the window's segments.
    virtual std::vector<TranscriptionSegment> afterWindowSegments(int seek, int windowSize,
                                                                  std::vector<TranscriptionSegment> segments);

private:
    struct RunState;
    DecodingResult decodeWindowWithFallback(const MLMultiArray& encoderOutput, const DecodingOptions& options,
                                            const TranscriptionCallback& forwarder, RunState& state, std::stop_token stop);

    mutable std::mutex timingsMutex_;
    TranscriptionTimings timings_;
    std::shared_ptr<Progress> progress_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    SegmentCallback segmentDiscoveryCallback_;
    GreedyTokenSampler::RandomSource randomSource_;
};

}  // namespace murmelo
