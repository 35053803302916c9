#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/results/transcription_result.h"

namespace murmelo {

// What one item of a multi-item transcription ended with: its results, or the error it failed with.
struct TranscriptionOutcome {
    std::vector<std::shared_ptr<TranscriptionResult>> results;
    std::exception_ptr error;

    static TranscriptionOutcome success(std::vector<std::shared_ptr<TranscriptionResult>> results) {
        return {std::move(results), nullptr};
    }
    static TranscriptionOutcome failure(std::exception_ptr error) { return {{}, std::move(error)}; }

    bool ok() const { return !error; }
    // The error's description; empty on success.
    std::string errorDescription() const;
};

}  // namespace murmelo
