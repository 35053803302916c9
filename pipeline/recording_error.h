#pragma once

#include <QString>

#include <stdexcept>

namespace tandro {

// Failures of the recording engine that the user is told about.
class RecordingError : public std::runtime_error {
public:
    enum class Code { storageCritical, mergeFailure };

    explicit RecordingError(Code code);

    Code code() const { return code_; }
    // The fixed user-facing text of `code`.
    static QString description(Code code);

    friend bool operator==(const RecordingError& a, const RecordingError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

}  // namespace tandro
