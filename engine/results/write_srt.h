#pragma once

#include "engine/results/result_writing.h"

namespace murmelo {

// SubRip subtitles, "<name>.srt": numbered blocks, one per word when a segment has words.
class WriteSRT : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}

    const std::string& outputDir() const override { return outputDir_; }
    ResultWriteOutcome write(const TranscriptionResult& result, const std::string& fileName) const override;

private:
    std::string outputDir_;
};

}  // namespace murmelo
