#pragma once

#include <utility>
#include <vector>

#include "engine/decoding/segment_seeking.h"
#include "engine/results/word_timing.h"

namespace murmelo {

// The engine's segment seeker. Holds no state; one instance serves concurrent transcriptions.
//
// Segments are cut at pairs of consecutive timestamp tokens. Word timings come from dynamic
// time warping of the text tokens over the encoder frames on the decoder's cross-attention
// weights (prepared by TextTokenAlignment); tokens are grouped into words by the tokenizer,
// punctuation is merged into its neighbours, implausibly long words are clamped and the words
// are handed out to their segments, all inside the window's audio.
class SegmentSeeker : public SegmentSeeking {
public:
    SegmentSeeker() = default;

    std::pair<int, std::optional<std::vector<TranscriptionSegment>>> segmentWindow(
        const DecodingResult& result, const DecodingOptions& options, int segmentCount, int seek, int windowSize,
        int sampleRate, int timeTokenBegin, int specialTokenBegin, const WhisperTokenizer& tokenizer) const override;

    std::vector<TranscriptionSegment> addWordTimings(const std::vector<TranscriptionSegment>& segments,
                                                     const MLMultiArray& alignmentWeights, const WhisperTokenizer& tokenizer,
                                                     int seek, int windowSize, const std::string& leadingPunctuation,
                                                     const std::string& trailingPunctuation, float lastSpeechTime,
                                                     const DecodingOptions& options,
                                                     const TranscriptionTimings& timings) const override;

    // (median, maxDuration) of the positive word durations; the median is capped at 0.7 s and
    // the maximum is twice the median.
    static std::pair<float, float> wordDurationStatistics(const std::vector<WordTiming>& words);
    // Shortens a too-long sentence mark, or the too-long word right after one, to maxDuration.
    static std::vector<WordTiming> clampLongWordsAtSentenceEnds(std::vector<WordTiming> words, float maxDuration);
    // Hands the words out to the segments in order, in window time plus the seek offset, and
    // fits segment and word edges to each other.
    static std::vector<TranscriptionSegment> distributeWordsToSegments(std::vector<TranscriptionSegment> segments,
                                                                       const std::vector<WordTiming>& words, int seek,
                                                                       const WhisperTokenizer& tokenizer,
                                                                       float lastSpeechTime, float median, float maxDuration);
    // One timing per word of the window's tokens (special ones included) that holds text, from
    // the prepared alignment matrix of its text tokens (TextTokenAlignment::matrix) and one log
    // probability per token; none without text.
    static std::vector<WordTiming> findWordTimings(const std::vector<int>& tokens, const MLMultiArray& alignment,
                                                   const std::vector<float>& tokenLogProbs,
                                                   const WhisperTokenizer& tokenizer);
    // The monotonic path through the matrix [N, M] that maximises the summed weights: equal
    // length lists of token rows and frame columns (entries may be -1 at the path's start).
    static std::pair<std::vector<int>, std::vector<int>> alignTokensToFrames(const MLMultiArray& matrix);
    // Attaches opening marks to the following word and closing marks to the preceding one,
    // then drops words that are lone marks.
    static std::vector<WordTiming> mergePunctuation(const std::vector<WordTiming>& words, const std::string& leading,
                                                    const std::string& trailing);
};

}  // namespace murmelo
