#pragma once

#include "engine/results/result_writing.h"

namespace murmelo {

// The result as one pretty-printed JSON object, "<name>.json".
class WriteJSON : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}

    const std::string& outputDir() const override { return outputDir_; }
    ResultWriteOutcome write(const TranscriptionResult& result, const std::string& fileName) const override;

private:
    std::string outputDir_;
};

}  // namespace murmelo
