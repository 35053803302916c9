/*
 * Splits a recording into chunks that each remember the sample index they start at. chunkAll walks
 * every clip window by window and asks the detector about the second half of a window that falls
 * short of the clip's end, so each cut lands in a pause where one is found. The next window starts
 * at the previous cut, so neighbouring chunks of a clip neither overlap nor leave a gap.
 */
#include "engine/decoding/vad_audio_chunker.h"

#include <algorithm>
#include <cstdio>

#include "engine/audio/energy_vad.h"
#include "engine/decoding/seek_clips.h"
#include "engine/support/logging.h"
#include "engine/whisper_error.h"

namespace murmelo {

namespace {

std::string twoDecimals(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// Copies the half-open range [from, to); callers must keep 0 <= from <= to <= samples.size().
std::vector<float> slice(const std::vector<float>& samples, std::int64_t from, std::int64_t to) {
    return {samples.begin() + from, samples.begin() + to};
}

}  // namespace

// A negative padding counts as zero, because the loop in chunkAll would otherwise keep going at
// the clip's end.
VADAudioChunker::VADAudioChunker(int windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(std::max(windowPadding, 0)), vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>()) {}

std::vector<AudioChunk> VADAudioChunker::chunkAll(const std::vector<float>& samples, int maxChunkLength,
                                                  const std::optional<DecodingOptions>& options) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    // Returning before the options are read means clip times have no effect on input this short.
    if (count <= maxChunkLength) return {AudioChunk{0, samples}};
    const std::int64_t maxLength = std::max(maxChunkLength, 1);

    const DecodingOptions effective = options.value_or(DecodingOptions());
    std::vector<AudioChunk> chunks;
    for (auto [clipStart, clipEnd] : seekClips(effective, static_cast<int>(count))) {
        const std::int64_t end = std::clamp<std::int64_t>(clipEnd, 0, count);
        std::int64_t start = std::max<std::int64_t>(clipStart, 0);
        if (start >= end) continue;
        const std::size_t firstOfClip = chunks.size();
        // The loop stops once at most windowPadding_ samples remain; the code after it deals with
        // them.
        while (start < end - windowPadding_) {
            if (start >= count) throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            const std::int64_t windowEnd = start + maxLength;
            std::int64_t cut;
            if (windowEnd >= end) {
                cut = end;
            } else {
                const std::int64_t limit = std::min(windowEnd, count);
                const std::int64_t middle = start + (limit - start) / 2;
                const auto flags = vad_->voiceActivity(slice(samples, middle, limit));
                if (const auto silence = VoiceActivityDetector::longestSilence(flags)) {
                    const auto [s, e] = *silence;
                    // The silent run is in frames relative to `middle`, so its midpoint is scaled
                    // to samples. With middle 240000, a run from 10 to 20 and 1600 samples per
                    // frame, the cut is 240000 + 15 * 1600 = 264000.
                    cut = middle + static_cast<std::int64_t>(s + (e - s) / 2) * vad_->frameLengthSamples();
                } else {
                    cut = limit;
                }
            }
            // A cut that does not advance would repeat the same window forever.
            if (cut <= start) break;
            Logging::debug("Found chunk from " + twoDecimals(static_cast<float>(start) / 16000.0f) + " to " +
                           twoDecimals(static_cast<float>(cut) / 16000.0f));
            chunks.push_back(AudioChunk{start, slice(samples, start, cut)});
            start = cut;
        }
        // Keep the short tail: with the clip's last chunk when that stays within one window.
        if (start < end && end - start <= windowPadding_) {
            if (chunks.size() > firstOfClip && chunks.back().seekOffsetIndex + maxLength >= end &&
                chunks.back().seekOffsetIndex + static_cast<std::int64_t>(chunks.back().audioSamples.size()) == start) {
                auto& last = chunks.back();
                last.audioSamples.insert(last.audioSamples.end(), samples.begin() + start, samples.begin() + end);
            } else {
                // A clip no longer than windowPadding_ skips the loop and is emitted whole here.
                chunks.push_back(AudioChunk{start, slice(samples, start, end)});
            }
        }
    }
    return chunks;
}

}  // namespace murmelo
