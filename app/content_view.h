#pragma once

#include "app/app_environment.h"
#include "core/meeting.h"
#include "pipeline/recording_state.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>

#include <QDialog>
class QSplitter;
class QStackedLayout;

namespace tandro {

class LibraryView;

// The main window's content once onboarding is complete: the library sidebar
// and a detail pane, the feedback and share sheets, and the share invitation in
// the bottom-right corner.
class ContentView : public QWidget {
    Q_OBJECT

public:
    // What the detail pane shows; the first case that applies wins.
    enum class DetailPane { recordingMeeting, selectedMeeting, dictationHistory, emptyState };
    static DetailPane detailPaneFor(RecordingState state, bool hasCurrentMeeting, bool hasSelection,
                                    bool showDictationHistory);

    explicit ContentView(AppEnvironment env, QWidget* parent = nullptr);
    ~ContentView() override;

    DetailPane detailPane() const { return pane_; }
    // The widget the detail pane shows now.
    QWidget* detailWidget() const { return detail_; }
    // The meeting the detail view was built for; none for the history and the empty state.
    std::optional<QUuid> detailMeetingId() const { return detailMeetingId_; }

    bool showDictationHistory() const { return showDictationHistory_; }
    void setShowDictationHistory(bool value);

    LibraryView* library() const { return libraryView_; }
    QDialog* feedbackSheet() const { return feedbackSheet_; }
    QDialog* shareSheet() const { return shareSheet_; }
    QWidget* shareToast() const { return toast_; }
    const QSet<QUuid>& reportedReadyIDs() const { return reportedReadyIDs_; }

    // Re-evaluates the detail pane (called on every change of its inputs).
    void refreshDetail();
    // The share invitation rule over a new meeting list.
    void meetingsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void seedReported();
    void refreshFeedbackSheet();
    void refreshShareSheet();
    void refreshToast();
    void placeToast();
    QDialog* makeSheet(QWidget* content, std::function<void()> onClosed);

    AppEnvironment env_;
    LibraryView* libraryView_;
    QWidget* detailHost_;
    QStackedLayout* detailStack_;
    QWidget* detail_ = nullptr;
    DetailPane pane_ = DetailPane::emptyState;
    std::optional<QUuid> detailMeetingId_;
    std::optional<bool> detailHasRecordings_;
    bool showDictationHistory_ = false;
    QSet<QUuid> reportedReadyIDs_;
    QPointer<QDialog> feedbackSheet_;
    QPointer<QDialog> shareSheet_;
    QPointer<QWidget> toast_;
};

}  // namespace tandro
