#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/audio/audio_chunk.h"
#include "engine/decoding/decoding_options.h"
#include "engine/results/transcription_outcome.h"

namespace murmelo {

// Cuts a long recording into chunks of at most one model window that can be transcribed on
// their own, and moves the chunks' results back onto the recording's time line.
class AudioChunking {
public:
    virtual ~AudioChunking() = default;

    // Chunks in time order, none longer than maxChunkLength samples (plus at most one remainder
    // that was too short to stand alone, see VADAudioChunker).
    virtual std::vector<AudioChunk> chunkAll(const std::vector<float>& samples, int maxChunkLength,
                                             const std::optional<DecodingOptions>& options) const = 0;

    // The results of the successful chunks, in chunk order, shifted in place by their chunk's
    // offset: segment and word times by offset ÷ 16000 seconds (computed in double precision),
    // seek by the offset in samples, and seekTime set to the offset in seconds. Outcomes and
    // chunks correspond by index; a failed outcome is left out with a debug line.
    static std::vector<std::shared_ptr<TranscriptionResult>> rebaseChunkResults(
        const std::vector<TranscriptionOutcome>& outcomes, const std::vector<AudioChunk>& chunks);
};

// The segments moved by a whole number of samples at 16 kHz: seek by the offset, start, end and
// word times by offset ÷ 16000 seconds.
std::vector<TranscriptionSegment> shiftSegments(std::vector<TranscriptionSegment> segments, std::int64_t sampleOffset);

}  // namespace murmelo
