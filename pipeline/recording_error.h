#pragma once

#include <QString>

#include <stdexcept>
#include <system_error>

namespace tandro {

// Failures of the recording engine that the user is told about.
class RecordingError : public std::runtime_error {
public:
    enum class Code { storageCritical, mergeFailure };

    // `cause` is the system's error behind the failure, when one is known;
    // `detail` what went wrong otherwise, in words for the user, when known.
    explicit RecordingError(Code code, std::error_code cause = {}, const QString& detail = {});

    Code code() const { return code_; }
    // The fixed user-facing text of `code`.
    static QString description(Code code);
    // The text of `code` failing for `cause`: what happened to the disk or the meeting's
    // folder when the cause tells that ("The disk is full, so the audio chunks could not be
    // merged."), else the fixed text.
    static QString description(Code code, const std::error_code& cause);
    // As above, and when the cause tells nothing of the disk or the folder, the
    // failure's `detail` when there is one ("Could not merge audio chunks:
    // chunk_1.m4a could not be read (Invalid data found when processing input).").
    static QString description(Code code, const std::error_code& cause, const QString& detail);

    friend bool operator==(const RecordingError& a, const RecordingError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

}  // namespace tandro
