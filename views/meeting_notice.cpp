#include "views/meeting_notice.h"

#include "pipeline/model_download_state.h"
#include "pipeline/transcript_failure_reason.h"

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
    const double progress = std::isfinite(model.progress) ? std::clamp(model.progress, 0.0, 1.0) : 0.0;
    return {MeetingNotice::Kind::waiting, waitingTitle(), ModelDownloadState::downloadProgressText(progress), progress};
}

}  // namespace

std::optional<MeetingNotice> meetingNotice(MeetingStatus status, const QString& failureReason,
                                           const SpeechModelActivity& model) {
    switch (status) {
        case MeetingStatus::transcribing:
            if (model.downloading) return waiting(model);
            return std::nullopt;
        case MeetingStatus::failed: {
            if (model.downloading && awaitsSpeechModel(failureReason)) return waiting(model);
            const QString reason = failureReason.trimmed();
            return MeetingNotice{MeetingNotice::Kind::failed, failedTitle(),
                                 reason.isEmpty() ? QStringLiteral("No reason was recorded.") : reason,
                                 std::nullopt};
        }
        case MeetingStatus::recording:
        case MeetingStatus::summarizing:
        case MeetingStatus::ready:
            return std::nullopt;
    }
    return std::nullopt;
}


}  // namespace tandro
