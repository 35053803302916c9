#pragma once

#include <QString>

#include <optional>

namespace tandro {

// Where a meeting stands in its processing. Held in memory only: after a
// relaunch it is inferred from the files in the meeting's folder.
enum class MeetingStatus { recording, transcribing, summarizing, ready, failed };

// The status's fixed word: "recording", "transcribing", "summarizing", "ready", "failed".
QString toString(MeetingStatus status);

// The status named by exactly one of the five words (case-sensitive, no trimming).
std::optional<MeetingStatus> meetingStatusFromString(const QString& word);

}  // namespace tandro
