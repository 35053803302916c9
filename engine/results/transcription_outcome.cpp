#include "engine/results/transcription_outcome.h"

#include "engine/whisper_error.h"

namespace murmelo {

std::string TranscriptionOutcome::errorDescription() const {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace murmelo
