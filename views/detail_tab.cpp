/*
 * Maps tabs and meeting statuses to what the detail pane shows, formats the elapsed time and picks
 * the copy of a meeting to display. The functions keep no state. detailTabLabel is the common
 * source for the usage element and the reverse lookup, so a changed label changes both.
 */
#include "views/detail_tab.h"

#include <cmath>
#include <cstdint>

namespace tandro {

QString detailTabLabel(DetailTab tab) {
    switch (tab) {
        case DetailTab::recording: return QStringLiteral("Recording");
        case DetailTab::transcript: return QStringLiteral("Transcript");
        case DetailTab::summary: return QStringLiteral("Summary");
        case DetailTab::metadata: return QStringLiteral("Metadata");
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

std::string detailTabSymbol(DetailTab tab) {
    switch (tab) {
        case DetailTab::recording: return "waveform";
        case DetailTab::transcript: return "text.alignleft";
        case DetailTab::summary: return "list.bullet.rectangle";
        case DetailTab::metadata: return "info.circle";
    }
    return {};
}

std::string detailTabElement(DetailTab tab) {
    return "tab-" + detailTabLabel(tab).toLower().toStdString();
}

std::optional<DetailTab> detailTabFromLabel(const QString& label) {
    // Searches all four tabs, so the metadata tab is found although the bar has no button for it.
    for (DetailTab tab : kAllDetailTabs) {
        if (detailTabLabel(tab) == label) return tab;
    }
    return std::nullopt;
}

DetailTab initialDetailTab(MeetingStatus status) {
    return status == MeetingStatus::recording ? DetailTab::recording : DetailTab::summary;
}

std::optional<MeetingStatus> pillStatus(MeetingStatus status) {
    switch (status) {
        case MeetingStatus::recording: return MeetingStatus::recording;
        case MeetingStatus::transcribing:
        case MeetingStatus::summarizing: return MeetingStatus::summarizing;
        case MeetingStatus::failed: return MeetingStatus::failed;
        case MeetingStatus::ready: return std::nullopt;
    }
    return std::nullopt;
}

// Fractions are cut off, not rounded. The finite check comes before the cast because converting
// NaN or infinity to an integer is undefined.
QString formatElapsed(double seconds) {
    // Negative or unreadable times read as zero rather than as a negative clock.
    const std::int64_t s = std::isfinite(seconds) && seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
    if (s < 3600) {
        return QString::asprintf("%02lld:%02lld", static_cast<long long>((s % 3600) / 60),
                                 static_cast<long long>(s % 60));
    }
    // Hours are not padded: 7384 s gives 2 hours with 184 s left, so "2:03:04".
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                             static_cast<long long>((s % 3600) / 60), static_cast<long long>(s % 60));
}

Meeting detailRecordOf(const Meeting& shown, RecordingState state, const std::optional<Meeting>& recording,
                       const QList<Meeting>& libraryMeetings) {
    // The live copy goes before the library here, the reverse of currentMeetingOf, and counts only
    // while the state is not idle.
    if (state != RecordingState::idle && recording && recording->id == shown.id) return *recording;
    for (const Meeting& meeting : libraryMeetings) {
        if (meeting.id == shown.id) return meeting;
    }
    return shown;
}

}  // namespace tandro
