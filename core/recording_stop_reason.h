#pragma once

#include <QString>

#include <system_error>

namespace tandro {

// Why a recording stopped on its own because its files could not be written, in
// words for the user: what happened, then where the recording stopped ("The disk
// is full: recording stopped at 00:06."). `error` is the system's error (empty
// when none is known); `seconds` is the recording time when it stopped.
QString writeFailureStopReason(const std::error_code& error, double seconds);

// What a failed write of the system's `error` says of the disk or of the
// meeting's folder, in words for the user ("The disk is full"); empty when the
// error names neither.
QString diskProblem(const std::error_code& error);

// "mm:ss" of the whole seconds, "hh:mm:ss" from an hour on.
QString recordingStopTime(double seconds);

// Whether `reason` says that the recording stopped before the user stopped it
// (a reason of `writeFailureStopReason`): such a meeting keeps the reason even
// once its transcript and notes are made, since its audio ends early.
bool isRecordingStopReason(const QString& reason);

}  // namespace tandro
