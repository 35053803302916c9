/*
 * Passes a stored exception to describeError, testing for null first.
 */
#include "engine/results/transcription_outcome.h"

#include "engine/whisper_error.h"

namespace murmelo {

std::string TranscriptionOutcome::errorDescription() const {
    return error ? describeError(error) : std::string();
}

}  // namespace murmelo
