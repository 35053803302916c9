#pragma once

#include "core/design/rounded_panel.h"
#include "core/meeting.h"
#include "views/current_meeting.h"
#include "views/file_stamp.h"
#include "views/transcript_entry.h"
#include "views/transcript_text_runs.h"
#include "views/view_ticker.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QTextEdit;
class QVBoxLayout;

namespace tandro {

class CopyButton;
class DesignText;
class MeetingLibrary;
class ProcessingView;
class RoundedPanel;

// The transcript of one meeting under a search bar: a progress placeholder
// while it is transcribed and nothing has been read, a waiting placeholder
// while it records and no words have arrived, the transcript as one styled,
// selectable text (with a "Transcribing…" badge while it is transcribed), or an
// empty state. While on screen it re-reads "transcript.md" every 1.5 s (only
// when the file changed), and at once when the meeting, its status or the
// number of its quick notes changes.
class TranscriptTabView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kReloadInterval{1500};

    enum class State { transcribing, recordingWaiting, transcript, empty };

    // `library` may be null (the meeting value is then its own current copy).
    TranscriptTabView(Meeting meeting, MeetingLibrary* library,
                      ViewTicker::Factory tickers = ViewTicker::timerFactory(), QWidget* parent = nullptr);

    // The host hands in a new value of the meeting (another meeting, or an update).
    void setMeeting(const Meeting& meeting);
    const Meeting& meeting() const { return meeting_; }
    // Connects the running recording's meeting (the recording engine's current
    // meeting) as the copy to read while the library does not hold the meeting.
    void setRecordingMeetingSource(RecordingMeetingSource source);
    // The meeting as the library holds it now, else the running recording's, else `meeting()`.
    Meeting currentMeeting() const;

    // Reads the transcript file again when it changed since the last read,
    // merges the quick notes and rebuilds the text when the entries differ.
    void loadTranscript();
    // Rebuilds the shown text from the entries that match the search.
    void buildTranscriptText();
    void clearSearch() { setSearchText(QString()); }
    void setSearchText(const QString& text);
    const QString& searchText() const { return searchText_; }

    const QList<TranscriptEntry>& entries() const { return entries_; }
    const QList<TranscriptTextRun>& transcriptText() const { return transcriptText_; }
    // All entries as plain text (the copy button's text).
    QString copyText() const;

    State state() const { return state_; }
    // The empty state's message: "Transcript is empty" when the file exists, else "No transcript yet".
    QString emptyMessage() const;
    int fileReads() const { return fileReads_; }

    ViewTicker* reloadTimer() const { return reloadTimer_; }
    QLineEdit* searchField() const { return searchField_; }
    QAbstractButton* clearButton() const { return clearButton_; }
    CopyButton* copyButton() const { return copyButton_; }
    QTextEdit* transcriptTextView() const { return textView_; }
    QWidget* transcribingBadge() const { return badge_; }
    ProcessingView* processingView() const { return processingView_; }
    QWidget* liveWaitingView() const { return waitingView_; }
    QWidget* emptyStateView() const { return emptyState_; }

public slots:
    // Re-reads the live copy of the meeting (after the library or the recording changed it).
    void refreshLiveMeeting() { updateState(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::filesystem::path transcriptFile() const;
    void startReloadLoop();
    void stopReloadLoop();
    void updateState();
    void applyTextToView();

    Meeting meeting_;
    QPointer<MeetingLibrary> library_;
    RecordingMeetingSource recording_;
    ViewTicker::Factory tickers_;
    QPointer<ViewTicker> reloadTimer_;

    QString searchText_;
    QList<TranscriptEntry> entries_;
    QList<TranscriptTextRun> transcriptText_;
    QList<TranscriptEntry> fileEntries_;
    std::optional<FileStamp> lastStamp_;
    std::filesystem::path lastFile_;
    int fileReads_ = 0;
    State state_ = State::empty;

    QVBoxLayout* contentLayout_;
    QLineEdit* searchField_;
    QAbstractButton* clearButton_;
    QWidget* copyDivider_;
    CopyButton* copyButton_;
    ProcessingView* processingView_ = nullptr;
    QWidget* waitingView_;
    QWidget* transcriptPane_;
    QTextEdit* textView_;
    RoundedPanel* badge_;
    QWidget* emptyState_;
    DesignText* emptyText_;
};

}  // namespace tandro
