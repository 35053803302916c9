#pragma once

#include "core/meeting.h"
#include "views/current_meeting.h"
#include "views/file_stamp.h"
#include "views/summary_section_view.h"
#include "views/view_ticker.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tandro {

class CopyButton;
class DesignText;
class MeetingLibrary;
class ProcessingView;
class QuickNotesSummarySection;

// The notes of one meeting: a progress placeholder while the meeting is
// transcribed or summarised, else its notes sections under a "Copy all" bar with
// the quick notes above them, else an empty state. While on screen it re-reads
// "summary.md" every 0.5 s (only when the file changed), and at once when the
// meeting's status or identity changes. Action-item ticks live in the tab.
class SummaryTabView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kReloadInterval{500};

    // What the tab shows.
    enum class State { processing, summarizing, sections, empty };

    // `library` may be null (the meeting value is then its own current copy).
    SummaryTabView(Meeting meeting, MeetingLibrary* library,
                   ViewTicker::Factory tickers = ViewTicker::timerFactory(), QWidget* parent = nullptr);

    // The host hands in a new value of the meeting (another meeting, or an update).
    void setMeeting(const Meeting& meeting);
    const Meeting& meeting() const { return meeting_; }
    // Connects the running recording's meeting (the recording engine's current
    // meeting) as the copy to read while the library does not hold the meeting.
    void setRecordingMeetingSource(RecordingMeetingSource source);

    // The meeting as the library holds it now, else the running recording's, else `meeting()`.
    Meeting currentMeeting() const;

    // Reads the notes file again when it changed since the last read and shows
    // the new sections when they differ from the shown ones.
    void loadSummary();

    const QList<SummarySection>& parsedSections() const { return parsedSections_; }
    QString copyAllText() const;

    const ActionItemStates& actionItemStates() const { return actionItemStates_; }

    State state() const { return state_; }
    // How many times the notes file was read (tests check that unchanged files are skipped).
    int fileReads() const { return fileReads_; }
    // Whether the empty state shows "Could not parse the summary file.".
    bool showsParseFailure() const;

    ViewTicker* reloadTimer() const { return reloadTimer_; }
    ProcessingView* processingView() const { return processingView_; }
    QWidget* emptyStateView() const { return emptyState_; }
    QWidget* sectionsColumn() const { return sectionsColumn_; }
    CopyButton* copyAllButton() const { return copyAllButton_; }
    QuickNotesSummarySection* quickNotesSection() const { return quickNotes_; }
    QList<SummarySectionView*> sectionViews() const;

public slots:
    // Re-reads the live copy of the meeting (after the library or the recording changed it).
    void refreshLiveMeeting();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::filesystem::path summaryFile() const;
    void startReloadLoop();
    void stopReloadLoop();
    void updateState();
    void rebuildSections();

    Meeting meeting_;
    QPointer<MeetingLibrary> library_;
    RecordingMeetingSource recording_;
    ViewTicker::Factory tickers_;
    QPointer<ViewTicker> reloadTimer_;

    QList<SummarySection> parsedSections_;
    ActionItemStates actionItemStates_;
    MeetingStatus lastStatus_;
    std::optional<FileStamp> lastStamp_;
    std::filesystem::path lastFile_;
    bool readFailed_ = false;
    int fileReads_ = 0;
    State state_ = State::empty;

    QScrollArea* scroll_;
    QVBoxLayout* contentLayout_;
    ProcessingView* processingView_ = nullptr;
    QWidget* emptyState_;
    DesignText* parseFailureText_;
    QWidget* sectionsColumn_;
    QVBoxLayout* bodyLayout_;
    CopyButton* copyAllButton_;
    QuickNotesSummarySection* quickNotes_ = nullptr;
    QList<QuickNote> shownQuickNotes_;
};

}  // namespace tandro
