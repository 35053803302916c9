#pragma once

#include "core/design/rounded_panel.h"
#include "core/meeting.h"
#include "views/detail_tab.h"
#include "views/file_row.h"
#include "views/live_recording_panel.h"
#include "views/meeting_edits.h"
#include "views/recording_tab_view.h"
#include "views/view_ticker.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

class QAbstractButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tandro {

class DesignText;
class DurationMonitor;
class MeetingLibrary;
class MeetingNoticeView;
class MetadataTabView;
class RecordingControls;
class RenamePopover;
class SpeechModelWatch;
class SummaryTabView;
class TQSaveCheckmark;
class TQStatusPill;
class TranscriptTabView;

// The detail pane of one meeting: a header with the title, a rename button, the
// status pill and, while a recording runs, the live clock; a bar of three tabs
// (recording, transcript, notes) and the active tab's content. It renames the
// meeting through the recording while it records this meeting, otherwise
// through the library, and reports its appearance and every tab press as usage
// events. The host makes one view per meeting and hands in newer values of it.
class MeetingDetailView : public RoundedPanel {
    Q_OBJECT

public:
    static constexpr const char* kPageName = "homepage_with_recording";
    static constexpr std::chrono::milliseconds kTitleSavedDuration{1100};

    // The usage events of the pane.
    struct UsageEvents {
        std::function<void(const std::string& page, const std::string& element)> trackClick;
        std::function<void(const std::string& name)> trackPageView;
    };

    struct Services {
        MeetingLibrary* library = nullptr;       // required
        RecordingControls* recorder = nullptr;   // may be null: never recording
        DurationMonitor* durationMonitor = nullptr;  // default: the shared monitor
        UsageEvents usage;                       // default: the application's analytics
        ViewTicker::Factory tickers;             // reload loops of the tabs; default: Qt timers
        LiveRecordingPanel::Scheduler scheduler; // delayed steps; default: Qt single-shot timers
        RecordingTabView::Services recordingTab; // recorder and monitors are filled in from here
        meeting_edits::WriteCheck writeCheck;    // the metadata tab's save check
        FileRow::Revealer reveal;                // default: the file manager
        // What the speech model is doing, for a meeting that waits for it; null:
        // never downloading.
        SpeechModelWatch* speechModel = nullptr;
    };

    MeetingDetailView(Meeting meeting, Services services, QWidget* parent = nullptr);
    ~MeetingDetailView() override;

    // The host hands in a newer value of the same meeting.
    void setMeeting(const Meeting& meeting);
    const Meeting& meeting() const { return meeting_; }

    // The record the header shows: see `detailRecordOf`.
    QString currentTitle() const;
    MeetingStatus currentStatus() const;

    void beginRename();
    void saveTitle();
    void selectTab(DetailTab tab);
    DetailTab activeTab() const { return activeTab_; }
    bool isRecordingRunning() const;

    bool showRename() const { return showRename_; }
    const QString& editedTitle() const { return editedTitle_; }
    void setEditedTitle(const QString& title) { editedTitle_ = title; }
    bool showTitleSaved() const { return showTitleSaved_; }

    // --- Parts ---------------------------------------------------------------
    DesignText* titleText() const { return titleText_; }
    QAbstractButton* renameButton() const { return renameButton_; }
    RenamePopover* renamePopover() const { return popover_; }
    TQSaveCheckmark* titleSavedMark() const { return savedMark_; }
    // Null while no pill is shown.
    TQStatusPill* statusPill() const { return pill_; }
    QWidget* liveIndicator() const { return liveIndicator_; }
    DesignText* elapsedText() const { return elapsedText_; }
    QAbstractButton* shareButton() const { return shareButton_; }
    // The failure or waiting notice under the header; hidden when there is none.
    MeetingNoticeView* noticeView() const { return notice_; }
    // The meta row's texts in order, separators included.
    QStringList metaRowTexts() const;
    QList<QAbstractButton*> tabButtons() const { return tabButtons_; }
    QWidget* tabContent() const { return tabContent_; }
    RecordingTabView* recordingTab() const;
    TranscriptTabView* transcriptTab() const;
    SummaryTabView* summaryTab() const;
    MetadataTabView* metadataTab() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Meeting currentRecord() const;
    void refreshHeader();
    void refreshElapsed();
    void refreshNotice();
    void rebuildMetaRow();
    void refreshTabBar();
    void buildTabContent();
    void closeRename();

    Meeting meeting_;
    Services services_;
    DetailTab activeTab_;
    bool showRename_ = false;
    QString editedTitle_;
    bool showTitleSaved_ = false;
    int titleSavedGeneration_ = 0;

    DesignText* titleText_;
    QAbstractButton* renameButton_;
    QPointer<RenamePopover> popover_;
    const QObject* popoverObject_ = nullptr;  // the same popover, only compared, never used
    TQSaveCheckmark* savedMark_;
    QHBoxLayout* titleRow_;
    TQStatusPill* pill_ = nullptr;
    QWidget* liveIndicator_;
    DesignText* elapsedText_;
    QAbstractButton* shareButton_;
    QHBoxLayout* metaRow_;
    MeetingNoticeView* notice_;
    QList<QWidget*> metaItems_;
    QList<QAbstractButton*> tabButtons_;
    QVBoxLayout* contentLayout_;
    QWidget* tabContent_ = nullptr;
};

}  // namespace tandro
