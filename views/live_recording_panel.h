#pragma once

#include "core/meeting.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QAbstractButton;
class QLineEdit;

namespace tandro {

class AudioLevelMonitor;
class DesignText;
class DurationMonitor;
class NativeTextField;
class RecordingControls;
class RecordingWaveformView;
class MicrophoneNotice;
class SystemAudioNotice;
class TQSaveCheckmark;

// The recording tab's content while its meeting records: the elapsed time in
// large digits, the live level meter, pause/resume and stop, an optional name
// for the meeting, a bookmark button and quick notes. Every action goes to the
// recorder; the panel keeps only the texts it edits and two short-lived
// confirmation marks, shown only when the recorder took the bookmark or note.
class LiveRecordingPanel : public QWidget {
    Q_OBJECT

public:
    // Runs `task` on the main thread after `delay`, unless `context` is gone by then.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> task)>;

    static constexpr std::chrono::milliseconds kFocusDelay{50};
    static constexpr std::chrono::milliseconds kCheckDuration{1100};
    static constexpr int kMeterBars = 120;

    LiveRecordingPanel(Meeting meeting, RecordingControls& recorder, DurationMonitor& durationMonitor,
                       AudioLevelMonitor& levelMonitor, QWidget* parent = nullptr, Scheduler scheduler = {});

    // "hh:mm:ss" of the whole seconds (truncated towards zero).
    static QString formatElapsed(double seconds);
    // "1 bookmark", "2 bookmarks"; empty for 0 (no counter shown).
    static QString counterText(qsizetype count, const QString& noun);

    // The name field's change handler: the trimmed text becomes the pending
    // title, and the meeting's title (the panel's meeting title when empty).
    void applyMeetingName(const QString& text);
    void toggleNoteInput();
    void submitQuickNote();
    void addBookmark();
    void togglePause();
    void stopRecording();

    const Meeting& meeting() const { return meeting_; }
    const QString& meetingName() const { return meetingName_; }
    bool showNoteInput() const { return showNoteInput_; }
    const QString& quickNoteText() const { return quickNoteText_; }
    bool showBookmarkCheck() const { return showBookmarkCheck_; }
    bool showNoteCheck() const { return showNoteCheck_; }

    DesignText* clock() const { return clock_; }
    RecordingWaveformView* levelMeter() const { return meter_; }
    QAbstractButton* pauseButton() const { return pauseButton_; }
    QString pauseButtonTitle() const;
    QAbstractButton* stopButton() const { return stopButton_; }
    NativeTextField* nameField() const { return nameField_; }
    QAbstractButton* bookmarkButton() const { return bookmarkButton_; }
    QAbstractButton* quickNoteButton() const { return quickNoteButton_; }
    DesignText* bookmarkCounter() const { return bookmarkCounter_; }
    DesignText* noteCounter() const { return noteCounter_; }
    QWidget* noteRow() const { return noteRow_; }
    QLineEdit* noteField() const { return noteField_; }
    QAbstractButton* sendButton() const { return sendButton_; }
    TQSaveCheckmark* bookmarkCheck() const { return bookmarkCheckView_; }
    TQSaveCheckmark* noteCheck() const { return noteCheckView_; }
    DesignText* footnote() const { return footnote_; }
    // The line about the computer's sound not being recorded (hidden while it is).
    SystemAudioNotice* systemAudioNotice() const { return systemAudioNotice_; }
    MicrophoneNotice* microphoneNotice() const { return microphoneNotice_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshState();
    void refreshCounters();
    void refreshClock();
    void setNoteInputShown(bool shown);
    void flashCheck(bool& flag, TQSaveCheckmark* view);
    void placeChecks();

    Meeting meeting_;
    QPointer<RecordingControls> recorder_;
    DurationMonitor& durationMonitor_;
    Scheduler scheduler_;

    QString meetingName_;
    bool showNoteInput_ = false;
    QString quickNoteText_;
    bool showBookmarkCheck_ = false;
    bool showNoteCheck_ = false;

    DesignText* clock_;
    RecordingWaveformView* meter_;
    QAbstractButton* pauseButton_;
    QAbstractButton* stopButton_;
    NativeTextField* nameField_;
    QAbstractButton* bookmarkButton_;
    QAbstractButton* quickNoteButton_;
    DesignText* bookmarkCounter_;
    DesignText* noteCounter_;
    QWidget* noteRow_;
    QLineEdit* noteField_;
    QAbstractButton* sendButton_;
    TQSaveCheckmark* bookmarkCheckView_;
    TQSaveCheckmark* noteCheckView_;
    DesignText* footnote_;
    MicrophoneNotice* microphoneNotice_;
    SystemAudioNotice* systemAudioNotice_;
};

}  // namespace tandro
