#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/decoding/decoding_options.h"
#include "engine/decoding/decoding_result.h"
#include "engine/models/whisper_tokenizer.h"
#include "engine/results/transcription_segment.h"
#include "engine/results/transcription_timings.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// Cuts a decoded window into timed segments, proposes where the next window starts, and times
// the words of the segments.
class SegmentSeeking {
public:
    virtual ~SegmentSeeking() = default;

    // (next seek in samples, the window's segments or nothing when the window is judged silent).
    virtual std::pair<int, std::optional<std::vector<TranscriptionSegment>>> segmentWindow(
        const DecodingResult& result, const DecodingOptions& options, int segmentCount, int seek, int windowSize,
        int sampleRate, int timeTokenBegin, int specialTokenBegin, const WhisperTokenizer& tokenizer) const = 0;

    // The segments with their words timed from the decoder's alignment weights (one row per
    // window token). Fails with WhisperError segmentingFailed on a malformed weights array.
    virtual std::vector<TranscriptionSegment> addWordTimings(const std::vector<TranscriptionSegment>& segments,
                                                             const MLMultiArray& alignmentWeights,
                                                             const WhisperTokenizer& tokenizer, int seek, int windowSize,
                                                             const std::string& leadingPunctuation,
                                                             const std::string& trailingPunctuation, float lastSpeechTime,
                                                             const DecodingOptions& options,
                                                             const TranscriptionTimings& timings) const = 0;
};

}  // namespace murmelo
