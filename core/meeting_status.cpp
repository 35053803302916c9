/*
 * Maps each status to its fixed word and back through one table, so that both directions agree.
 */
#include "core/meeting_status.h"

#include <array>
#include <utility>

namespace tandro {

namespace {

// A status added to the enum needs a row here and a larger array size; without a row, toString
// returns a null string.
constexpr std::array<std::pair<MeetingStatus, const char*>, 5> kWords = {{
    {MeetingStatus::recording, "recording"},
    {MeetingStatus::transcribing, "transcribing"},
    {MeetingStatus::summarizing, "summarizing"},
    {MeetingStatus::ready, "ready"},
    {MeetingStatus::failed, "failed"},
}};

}  // namespace

QString toString(MeetingStatus status) {
    for (const auto& [candidate, word] : kWords) {
        if (candidate == status) return QString::fromLatin1(word);
    }
    return {};
}

std::optional<MeetingStatus> meetingStatusFromString(const QString& word) {
    for (const auto& [status, candidate] : kWords) {
        if (word == QLatin1String(candidate)) return status;
    }
    return std::nullopt;
}

}  // namespace tandro
