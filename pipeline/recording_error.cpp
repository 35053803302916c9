/*
 * Words a recording failure for the user, for a failed merge trying the disk problem behind the
 * cause first, then the caller's detail, then the code's fixed text.
 */
#include "pipeline/recording_error.h"

#include "core/recording_stop_reason.h"

namespace tandro {

// `description` is static, so it can run before `code_` is set; cause and detail survive only
// inside the `what()` text.
RecordingError::RecordingError(Code code, std::error_code cause, const QString& detail)
    : std::runtime_error(description(code, cause, detail).toStdString()), code_(code) {}

QString RecordingError::description(Code code) {
    switch (code) {
        case Code::storageCritical:
            return QStringLiteral("Less than 200 MB free. Free up space before recording.");
        case Code::mergeFailure:
            return QStringLiteral("Could not merge audio chunks. Check that the recording folder exists.");
    }
    return {};
}

QString RecordingError::description(Code code, const std::error_code& cause) {
    if (code == Code::mergeFailure) {
        // Worded as the notice of a recording stopped by the same cause.
        if (const QString problem = diskProblem(cause); !problem.isEmpty()) {
            return problem + QStringLiteral(", so the audio chunks could not be merged.");
        }
    }
    return description(code);
}

QString RecordingError::description(Code code, const std::error_code& cause, const QString& detail) {
    // A detail of only spaces counts as none and falls through to the fixed text.
    if (code == Code::mergeFailure && diskProblem(cause).isEmpty() && !detail.trimmed().isEmpty()) {
        QString text = QStringLiteral("Could not merge audio chunks: ") + detail.trimmed();
        // Keeps a detail that already ends in a full stop from getting two.
        if (!text.endsWith(u'.')) text += u'.';
        return text;
    }
    return description(code, cause);
}

}  // namespace tandro
