#pragma once

#include "core/meeting.h"
#include "core/meeting_status.h"
#include "pipeline/recording_state.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string>

namespace tandro {

// The tabs of the meeting detail pane, in bar order. The label is the tab's
// raw value; a tab is found again from its label by exact match.
enum class DetailTab { recording, transcript, summary, metadata };

inline constexpr std::array<DetailTab, 4> kAllDetailTabs = {DetailTab::recording, DetailTab::transcript,
                                                            DetailTab::summary, DetailTab::metadata};
// The tabs the bar offers: the metadata tab has no button.
inline constexpr std::array<DetailTab, 3> kTabBarTabs = {DetailTab::recording, DetailTab::transcript,
                                                         DetailTab::summary};

// "Recording", "Transcript", "Summary", "Metadata".
QString detailTabLabel(DetailTab tab);
// The system symbol of the tab's button.
std::string detailTabSymbol(DetailTab tab);
// The usage-event element of a press on the tab: "tab-" and the lower-cased label.
std::string detailTabElement(DetailTab tab);
// The tab labelled exactly `label` (case-sensitive); nothing for any other text.
std::optional<DetailTab> detailTabFromLabel(const QString& label);
// The tab a freshly opened detail pane shows: recording while the meeting
// records, otherwise its notes.
DetailTab initialDetailTab(MeetingStatus status);

// The status pill of the detail header and the meeting row: recording shows
// recording, transcribing and summarizing both show summarizing, failed shows
// "Failed", ready shows no pill.
std::optional<MeetingStatus> pillStatus(MeetingStatus status);

// The live indicator's clock of whole seconds: "mm:ss" below an hour, else
// "h:mm:ss" (59.9 s reads "00:59", 3725 s "1:02:05").
QString formatElapsed(double seconds);

// The record the detail header reads its title and status from: the recording's
// meeting while one runs and it is the shown meeting (same id), else the
// library's first entry with that id, else the shown value itself.
Meeting detailRecordOf(const Meeting& shown, RecordingState state, const std::optional<Meeting>& recording,
                       const QList<Meeting>& libraryMeetings);

}  // namespace tandro
