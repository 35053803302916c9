#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/results/transcription_result.h"

namespace murmelo::TranscriptionUtilities {

// The segment moved by `offset` seconds: seek by the whole samples of offset × 16000, start, end
// and word times by the offset.
TranscriptionSegment offsetSegment(TranscriptionSegment segment, float offset);

// One line per segment: "[start --> end] text" (two decimals) with timestamps, else the text.
std::vector<std::string> segmentLines(const std::vector<TranscriptionSegment>& segments, bool includeTimestamps);

// The entries of `second` that agree with `first` from the start, compared after normalising the
// words (lower case, "-" as space, punctuation removed, runs of spaces joined, trimmed).
std::vector<WordTiming> commonWordPrefix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second);
// `second` after that common prefix.
std::vector<WordTiming> wordsAfterCommonPrefix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second);

// One result from several. Text: the confirmed words joined, else the texts of the present
// results joined with " ". Segments: those of the present results in order, numbered with one
// running id from 0. Language: the first present result's, else "en". Timings: minima of the
// start times, maxima of the load times, sums of the rest, and the full pipeline bounded by the
// span the runs covered. No seek time.
std::shared_ptr<TranscriptionResult> mergeResults(const std::vector<std::shared_ptr<TranscriptionResult>>& results,
                                                  const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

}  // namespace murmelo::TranscriptionUtilities
