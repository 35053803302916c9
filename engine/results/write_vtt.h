#pragma once

#include "engine/results/result_writing.h"

namespace murmelo {

// WebVTT subtitles, "<name>.vtt": a "WEBVTT" header, then one block per word when a segment
// has words, else per segment.
class WriteVTT : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}

    const std::string& outputDir() const override { return outputDir_; }
    ResultWriteOutcome write(const TranscriptionResult& result, const std::string& fileName) const override;

private:
    std::string outputDir_;
};

}  // namespace murmelo
