#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmelo {

// The engine's error: a case and one human-readable message. Two errors are equal when case
// and message are equal.
class WhisperError : public std::runtime_error {
public:
    enum class Kind {
        tokenizerUnavailable,
        modelsUnavailable,
        prefillFailed,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };

    WhisperError(Kind kind, std::string message);

    static WhisperError tokenizerUnavailable(std::string message = "Tokenizer is unavailable");
    static WhisperError modelsUnavailable(std::string message = "Models are unavailable");
    static WhisperError prefillFailed(std::string message = "Prefill failed");
    static WhisperError audioProcessingFailed(std::string message = "Audio processing failed");
    static WhisperError decodingLogitsFailed(std::string message = "Unable to decode logits from the model output");
    static WhisperError segmentingFailed(std::string message = "Creating segments failed");
    static WhisperError loadAudioFailed(std::string message = "Load audio failed");
    static WhisperError prepareDecoderInputsFailed(std::string message = "Prepare decoder inputs failed");
    static WhisperError transcriptionFailed(std::string message = "Transcription failed");
    static WhisperError decodingFailed(std::string message = "Decoding failed");
    static WhisperError microphoneUnavailable(std::string message = "No available microphone to record or stream");
    static WhisperError initializationError(std::string message = "Error initializing Murmelo");

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The message, also written to the engine log as an error line.
    std::string description() const;

    friend bool operator==(const WhisperError& a, const WhisperError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    Kind kind_;
    std::string message_;
};

// What a thrown error says: a standard exception's what() (the message of a
// WhisperError), or `unknown` for anything else that was thrown.
std::string describeError(const std::exception_ptr& error, std::string_view unknown = "unknown error");

}  // namespace murmelo
