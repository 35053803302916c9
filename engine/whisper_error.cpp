/*
 * Builds the engine's errors and turns caught exceptions into text. Each named factory pairs its
 * kind with the message it is given, and the constructor stores that message twice: in the
 * std::runtime_error base for what(), and in message_ for comparison and description.
 */
#include "engine/whisper_error.h"

#include "engine/support/logging.h"

namespace murmelo {

// The base is initialised first and copies the message, so moving it into message_ afterwards is
// safe for what().
WhisperError::WhisperError(Kind kind, std::string message)
    : std::runtime_error(message), kind_(kind), message_(std::move(message)) {}

// Each call logs again, if the level lets errors through; use message() to read the text without
// that effect.
std::string WhisperError::description() const {
    Logging::error(message_);
    return message_;
}

WhisperError WhisperError::tokenizerUnavailable(std::string m) { return {Kind::tokenizerUnavailable, std::move(m)}; }
WhisperError WhisperError::modelsUnavailable(std::string m) { return {Kind::modelsUnavailable, std::move(m)}; }
WhisperError WhisperError::prefillFailed(std::string m) { return {Kind::prefillFailed, std::move(m)}; }
WhisperError WhisperError::audioProcessingFailed(std::string m) { return {Kind::audioProcessingFailed, std::move(m)}; }
WhisperError WhisperError::decodingLogitsFailed(std::string m) { return {Kind::decodingLogitsFailed, std::move(m)}; }
WhisperError WhisperError::segmentingFailed(std::string m) { return {Kind::segmentingFailed, std::move(m)}; }
WhisperError WhisperError::loadAudioFailed(std::string m) { return {Kind::loadAudioFailed, std::move(m)}; }
WhisperError WhisperError::prepareDecoderInputsFailed(std::string m) {
    return {Kind::prepareDecoderInputsFailed, std::move(m)};
}
WhisperError WhisperError::transcriptionFailed(std::string m) { return {Kind::transcriptionFailed, std::move(m)}; }
WhisperError WhisperError::decodingFailed(std::string m) { return {Kind::decodingFailed, std::move(m)}; }
WhisperError WhisperError::microphoneUnavailable(std::string m) { return {Kind::microphoneUnavailable, std::move(m)}; }
WhisperError WhisperError::initializationError(std::string m) { return {Kind::initializationError, std::move(m)}; }

std::string describeError(const std::exception_ptr& error, std::string_view unknown) {
    try {
        // Rethrowing is how the stored exception's type is recovered, so the pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(unknown);
    }
}

}  // namespace murmelo
