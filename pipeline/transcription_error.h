#pragma once

#include <QString>

#include <stdexcept>

namespace tandro {

// Failures of chunk transcription: the platform recogniser is not there, or the on-device
// engine has no model to load yet.
class TranscriptionError : public std::runtime_error {
public:
    enum class Code {
        unavailable,       // the platform recogniser cannot be used
        modelMissing,      // the model in use is not on disk and no download of it runs
        modelDownloading,  // the model in use is being downloaded
    };

    explicit TranscriptionError(Code code);

    Code code() const { return code_; }
    static QString description(Code code);

    friend bool operator==(const TranscriptionError& a, const TranscriptionError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

}  // namespace tandro
