#pragma once

#include "core/meeting.h"
#include "core/meeting_status.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tandro {

// What the detail view knows of the speech model that transcription uses now.
struct SpeechModelActivity {
    // A download of the model in use runs.
    bool downloading = false;
    // Its progress, 0 to 1.
    double progress = 0;
    // When the next attempt of its download starts, while a failed one is waited out.
    std::optional<std::chrono::system_clock::time_point> nextAttempt = std::nullopt;
    // Its attempts ended on a failure no further attempt can mend: the model is tried again
    // when the user chooses it in the settings or the application starts again.
    bool attemptsEnded = false;

    friend bool operator==(const SpeechModelActivity&, const SpeechModelActivity&) = default;
};

// The line the detail view shows under its header when a meeting's processing
// failed, or when its transcript waits for the speech model to arrive.
struct MeetingNotice {
    enum class Kind { failed, waiting };

    Kind kind = Kind::failed;
    QString title;
    QString detail;
    // The download's progress (0 to 1) while the meeting waits for it.
    std::optional<double> progress;

    friend bool operator==(const MeetingNotice&, const MeetingNotice&) = default;
};

// The notice for a meeting of `status` that failed for `failureReason` (empty
// when none was recorded), given what the model in use is doing:
// - failed for want of the model (it was missing, or its download failed), while
//   the model in use downloads: waiting, with the download's progress (the
//   meeting is transcribed from its audio once the model is there);
// - failed for want of the model between two attempts of its download: waiting,
//   with the reason and the time of the next attempt;
// - failed for want of the model after its attempts ended: waiting, with the
//   reason and what brings the next attempt;
// - failed for want of the model with no attempt running, scheduled or ended:
//   waiting, with the reason and that the next need of the model starts one
//   (the pill shows every such meeting waiting, and the notice agrees);
// - transcribing while the model in use downloads: waiting, likewise;
// - failed otherwise: failed, with the reason;
// - transcribing, summarizing or ready after the recording stopped early because
//   its files could not be written: failed, titled "Recording stopped", with that reason;
// - anything else: none.
std::optional<MeetingNotice> meetingNotice(MeetingStatus status, const QString& failureReason,
                                           const SpeechModelActivity& model);

// The notice of `meeting`: the notice of its status and failure as above, and
// what of its files could not be read (`Meeting::fileProblem`). The file
// problem goes after a recorded reason or a wait; otherwise it is the notice,
// titled "Some files could not be read".
std::optional<MeetingNotice> meetingNotice(const Meeting& meeting, const SpeechModelActivity& model);

// The status pill of a meeting: as `pillStatus`, except that a meeting that failed for want of
// the speech model waits for it and shows no "Failed" pill.
std::optional<MeetingStatus> meetingPillStatus(MeetingStatus status, const QString& failureReason);

}  // namespace tandro
