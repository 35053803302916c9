/*
 * Builds the sentence that tells the user why and when a recording ended early, and recognises
 * such a sentence later by its ending alone. The error code picks the first half, the recording
 * time the second. The wording is therefore also a format, read back by a pattern.
 */
#include "core/recording_stop_reason.h"

#include <QRegularExpression>

#include <cerrno>
#include <cmath>

namespace tandro {

namespace {

// Spelled out again in the pattern of isRecordingStopReason: changed here alone, new reasons would
// no longer be recognised.
constexpr char kStoppedAt[] = ": recording stopped at ";

}  // namespace

QString diskProblem(const std::error_code& error) {
    // The errno names below have their meaning only in these two categories; another category may
    // use the same number for something else.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        switch (error.value()) {
            case ENOSPC: return QStringLiteral("The disk is full");
            case EDQUOT: return QStringLiteral("The disk quota is used up");
            case EROFS: return QStringLiteral("The disk can no longer be written to");
            case ENOENT:
            case ENOTDIR:
            case ESTALE:
            case ENODEV:
            case ENXIO: return QStringLiteral("The meeting's folder is no longer there");
            case EACCES:
            case EPERM: return QStringLiteral("The meeting's folder may no longer be written to");
            default: break;
        }
    }
    return {};
}

namespace {

QString whatHappened(const std::error_code& error) {
    if (QString problem = diskProblem(error); !problem.isEmpty()) return problem;
    if (!error) return QStringLiteral("The recording could not be written");
    return QStringLiteral("The recording could not be written (%1)").arg(QString::fromStdString(error.message()));
}

}  // namespace

QString recordingStopTime(double seconds) {
    // NaN, infinity and negative times count as 0, as casting a non-finite double to an integer is
    // undefined. 3725.9 becomes 3725, shown as "01:02:05".
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::trunc(seconds)) : 0;
    if (s >= 3600) return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

QString writeFailureStopReason(const std::error_code& error, double seconds) {
    return whatHappened(error) + QString::fromLatin1(kStoppedAt) + recordingStopTime(seconds) + QStringLiteral(".");
}

bool isRecordingStopReason(const QString& reason) {
    static const QRegularExpression form(QStringLiteral(": recording stopped at (\\d\\d:)?\\d\\d:\\d\\d\\.$"));
    return form.match(reason).hasMatch();
}

}  // namespace tandro
