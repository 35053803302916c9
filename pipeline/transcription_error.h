#pragma once

#include <QString>

#include <stdexcept>

namespace tandro {

// Failures of the platform recogniser path of chunk transcription.
class TranscriptionError : public std::runtime_error {
public:
    enum class Code { unavailable };

    explicit TranscriptionError(Code code);

    Code code() const { return code_; }
    // "Speech recognizer is not available on this device."
    static QString description(Code code);

    friend bool operator==(const TranscriptionError& a, const TranscriptionError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

}  // namespace tandro
