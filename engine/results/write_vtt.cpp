/*
 * Builds the WebVTT text in memory from a header and timed blocks, then writes it out in one go.
 */
#include "engine/results/write_vtt.h"

namespace murmelo {

ResultWriteOutcome WriteVTT::write(const TranscriptionResult& result, const std::string& fileName) const {
    // The blank line ends the header; blocks carry no numbers.
    std::string text = "WEBVTT\n\n";
    for (const auto& segment : result.segments()) {
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) text += formatVttBlock(word.start, word.end, word.word);
        } else {
            text += formatVttBlock(segment.start, segment.end, segment.text);
        }
    }
    return writeText(std::filesystem::path(outputDir_) / (fileName + ".vtt"), text);
}

}  // namespace murmelo
