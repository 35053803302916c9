/*
 * Builds the subtitle text in memory, block by block, and writes it out in one go.
 */
#include "engine/results/write_srt.h"

namespace murmelo {

ResultWriteOutcome WriteSRT::write(const TranscriptionResult& result, const std::string& fileName) const {
    std::string text;
    // Runs on across segments, so words and whole segments share one sequence.
    int number = 1;
    for (const auto& segment : result.segments()) {
        // An empty word list counts as none, so the segment's text still appears.
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) text += formatSrtBlock(number++, word.start, word.end, word.word);
        } else {
            text += formatSrtBlock(number++, segment.start, segment.end, segment.text);
        }
    }
    return writeText(std::filesystem::path(outputDir_) / (fileName + ".srt"), text);
}

}  // namespace murmelo
