/*
 * Moves the results of separately transcribed chunks onto the time line of the whole recording.
 * Each chunk's sample offset is added to seek directly and to the times after division by 16000.
 * The result objects are changed in place and returned through the same shared pointers, so
 * rebasing the same outcomes twice would shift their segments twice.
 */
#include "engine/decoding/audio_chunking.h"

#include <string>

#include "engine/support/logging.h"

namespace murmelo {

namespace {

// The sum is formed in double and rounded to float once, which keeps the offset exact until the
// end. An offset of 480000 samples is 30 s, so a word at 1.5 s moves to 31.5 s.
float shifted(float seconds, double offsetSeconds) {
    return static_cast<float>(static_cast<double>(seconds) + offsetSeconds);
}

}  // namespace

std::vector<TranscriptionSegment> shiftSegments(std::vector<TranscriptionSegment> segments, std::int64_t sampleOffset) {
    const double offsetSeconds = static_cast<double>(sampleOffset) / 16000.0;
    for (auto& segment : segments) {
        segment.seek = static_cast<int>(segment.seek + sampleOffset);
        segment.start = shifted(segment.start, offsetSeconds);
        segment.end = shifted(segment.end, offsetSeconds);
        if (segment.words) {
            for (auto& word : *segment.words) {
                word.start = shifted(word.start, offsetSeconds);
                word.end = shifted(word.end, offsetSeconds);
            }
        }
    }
    return segments;
}

std::vector<std::shared_ptr<TranscriptionResult>> AudioChunking::rebaseChunkResults(
    const std::vector<TranscriptionOutcome>& outcomes, const std::vector<AudioChunk>& chunks) {
    std::vector<std::shared_ptr<TranscriptionResult>> output;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& outcome = outcomes[i];
        if (!outcome.ok()) {
            Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " + outcome.errorDescription());
            continue;
        }
        // Without a chunk there is no offset to apply, so results past the last chunk are dropped.
        // Failed outcomes are logged before this test.
        if (i >= chunks.size()) break;
        const std::int64_t offset = chunks[i].seekOffsetIndex;
        const double offsetSeconds = static_cast<double>(offset) / 16000.0;
        for (const auto& result : outcome.results) {
            if (!result) continue;
            result->modifySegments([&](std::vector<TranscriptionSegment>& segments) {
                segments = shiftSegments(std::move(segments), offset);
            });
            result->setSeekTime(static_cast<float>(offsetSeconds));
            output.push_back(result);
        }
    }
    return output;
}

}  // namespace murmelo
