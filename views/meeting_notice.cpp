/*
 * Decides which notice, if any, a meeting shows, from its status, its failure reason and what the
 * speech model is doing. The status overload picks the basic notice, and the meeting overload then
 * merges in files that could not be read. The failure reason carries several meanings, a failed
 * step, an early stop or a missing model, and two predicates on its text tell them apart. The pill
 * uses the same model predicate as the notice, which keeps the two in agreement.
 */
#include "views/meeting_notice.h"

#include "pipeline/model_download_state.h"
#include "core/recording_stop_reason.h"
#include "pipeline/transcript_failure_reason.h"
#include "views/detail_tab.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tandro {

namespace {

const QString& failedTitle() {
    static const QString title = QStringLiteral("Processing failed");
    return title;
}

const QString& waitingTitle() {
    static const QString title = QStringLiteral("Waiting for the speech model");
    return title;
}

MeetingNotice waiting(const SpeechModelActivity& model) {
    // `std::clamp` would let NaN through, so non-finite values become 0 first; that includes
    // infinity, which does not count as complete. A finite 1.4 becomes 1.
    const double progress = std::isfinite(model.progress) ? std::clamp(model.progress, 0.0, 1.0) : 0.0;
    return {MeetingNotice::Kind::waiting, waitingTitle(), ModelDownloadState::downloadProgressText(progress), progress};
}

// Waiting with no download running: the reason, then when or what brings the next attempt.
MeetingNotice waitingBetweenAttempts(const QString& reason, const SpeechModelActivity& model) {
    QString detail = reason.trimmed();
    // A scheduled attempt takes precedence over `attemptsEnded` if both are set.
    if (model.nextAttempt) {
        // The clock's tick length depends on the platform, while Qt counts milliseconds since the
        // epoch; `fromMSecsSinceEpoch` then gives local time.
        const auto msecs = std::chrono::duration_cast<std::chrono::milliseconds>(model.nextAttempt->time_since_epoch());
        const QTime at = QDateTime::fromMSecsSinceEpoch(msecs.count()).time();
        detail += QStringLiteral(" Next attempt at ") + QLocale().toString(at, QLocale::ShortFormat) + QStringLiteral(".");
    } else if (model.attemptsEnded) {
        detail += QStringLiteral(" No further attempt until the model is chosen again in the settings or Tandro starts again.");
    } else {
        // No attempt is scheduled and none ended the chain: the next need of the model starts one.
        detail += QStringLiteral(" The download starts again when the model is next needed.");
    }
    // No progress value, which makes the notice view hide its bar.
    return {MeetingNotice::Kind::waiting, waitingTitle(), detail, std::nullopt};
}

}  // namespace

std::optional<MeetingNotice> meetingNotice(MeetingStatus status, const QString& failureReason,
                                           const SpeechModelActivity& model) {
    // A recording that ended early (its files could not be written) says so for as long as it is kept.
    const auto stoppedEarly = [&]() -> std::optional<MeetingNotice> {
        // Used for transcribing, summarizing and ready. A failed meeting does not come through
        // here, so a stop reason there appears under "Processing failed".
        if (!isRecordingStopReason(failureReason)) return std::nullopt;
        return MeetingNotice{MeetingNotice::Kind::failed, QStringLiteral("Recording stopped"), failureReason.trimmed(),
                             std::nullopt};
    };
    switch (status) {
        case MeetingStatus::transcribing:
            // The download outranks an early stop: the stop reason shows again once the model is
            // no longer downloading.
            if (model.downloading) return waiting(model);
            return stoppedEarly();
        case MeetingStatus::failed: {
            // The pill shows such a meeting waiting, not failed: so does the notice, whatever the
            // download does now.
            if (awaitsSpeechModel(failureReason)) {
                if (model.downloading) return waiting(model);
                return waitingBetweenAttempts(failureReason, model);
            }
            const QString reason = failureReason.trimmed();
            return MeetingNotice{MeetingNotice::Kind::failed, failedTitle(),
                                 reason.isEmpty() ? QStringLiteral("No reason was recorded.") : reason,
                                 std::nullopt};
        }
        case MeetingStatus::summarizing:
        case MeetingStatus::ready:
            return stoppedEarly();
        case MeetingStatus::recording:
            return std::nullopt;
    }
    // Reached only by a value outside the cases above.
    return std::nullopt;
}

std::optional<MeetingNotice> meetingNotice(const Meeting& meeting, const SpeechModelActivity& model) {
    std::optional<MeetingNotice> notice = meetingNotice(meeting.status, meeting.failureReason, model);
    const QString problem = meeting.fileProblem.trimmed();
    if (problem.isEmpty()) return notice;
    // Keeps the first notice only if it says something: a wait, or a recorded reason. A failed
    // meeting with a blank reason has just the "No reason was recorded." text, so the file problem
    // replaces it below. A wait is kept even when the reason is blank, as for a meeting
    // transcribing during a download.
    if (notice && (notice->kind == MeetingNotice::Kind::waiting || !meeting.failureReason.trimmed().isEmpty())) {
        notice->detail = notice->detail.isEmpty() ? problem : notice->detail + u' ' + problem;
        return notice;
    }
    return MeetingNotice{MeetingNotice::Kind::failed, QStringLiteral("Some files could not be read"), problem,
                         std::nullopt};
}

std::optional<MeetingStatus> meetingPillStatus(MeetingStatus status, const QString& failureReason) {
    // Must stay the same test as in the failed case of `meetingNotice`, or a "Failed" pill would
    // stand above a waiting notice.
    if (status == MeetingStatus::failed && awaitsSpeechModel(failureReason)) return std::nullopt;
    return pillStatus(status);
}

}  // namespace tandro
