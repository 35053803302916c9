/*
 * Builds the sidebar and detail pane and keeps them, the sheets and the toast in step with the
 * library, the recorder and the feedback and share services. Change signals lead to refresh
 * methods that read the current state afresh, compare it with what is on screen and touch widgets
 * only where the two differ. The sheets are tied to their service's flag in both directions:
 * lowering the flag closes the sheet, and closing the sheet lowers the flag. Newly ready meetings
 * pass through a separate rule that may raise the share toast, with reportedReadyIDs_ remembering
 * which ones have had their turn.
 */
#include "app/content_view.h"

#include "app/empty_state_view.h"
#include "app/library_view.h"
#include "account/feedback_manager.h"
#include "account/share_service.h"
#include "core/design/palette.h"
#include "core/meeting_library.h"
#include "platform/defaults/user_defaults.h"
#include "views/meeting_detail_view.h"
#include "views/rename_popover.h"
#include "views/recording_controls.h"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <filesystem>

namespace tandro {

namespace {

// Shared by the slide and both fades, so the two entrance animations end together.
constexpr int kToastAnimationMs = 200;

}  // namespace

// Tests the cases from strongest to weakest. A running recording wins only once its meeting
// exists: recording without a current meeting, but with a selection, still gives selectedMeeting.
ContentView::DetailPane ContentView::detailPaneFor(RecordingState state, bool hasCurrentMeeting, bool hasSelection,
                                                   bool showDictationHistory) {
    if (state != RecordingState::idle && hasCurrentMeeting) return DetailPane::recordingMeeting;
    if (hasSelection) return DetailPane::selectedMeeting;
    if (showDictationHistory) return DetailPane::dictationHistory;
    return DetailPane::emptyState;
}

// env_.library must not be null, as it is used unchecked here and in the refresh methods. The
// recorder, feedback and share services may be null; their connections are then left out.
ContentView::ContentView(AppEnvironment env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }").arg(Palette::border().resolve(this).name()));
    libraryView_ = new LibraryView(env_, [this] { setShowDictationHistory(false); }, split);
    libraryView_->setMinimumWidth(240);
    libraryView_->setMaximumWidth(340);
    split->addWidget(libraryView_);
    detailHost_ = new QWidget(split);
    detailStack_ = new QStackedLayout(detailHost_);
    split->addWidget(detailHost_);
    // Extra window width goes to the detail pane alone; the sidebar starts at 280, inside its
    // limits of 240 and 340.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({280, 820});
    layout->addWidget(split);

    MeetingLibrary& library = *env_.library;
    connect(&library, &MeetingLibrary::selectedMeetingChanged, this, [this] {
        // Selecting a meeting leaves the dictation history; clearing the selection keeps the flag.
        if (env_.library->selectedMeeting()) showDictationHistory_ = false;
        // Called directly, not through setShowDictationHistory(false), which returns early when
        // the flag is already false and would then leave the new selection undisplayed.
        refreshDetail();
    });
    // The list matters to the pane as well, because the empty state has different texts with and
    // without recordings.
    connect(&library, &MeetingLibrary::meetingsChanged, this, [this] {
        refreshDetail();
        meetingsChanged();
    });
    // The pane depends on the recorder's state and its current meeting together, so a change of
    // either one re-evaluates it.
    if (env_.recorder) {
        connect(env_.recorder, &RecordingControls::stateChanged, this, &ContentView::refreshDetail);
        connect(env_.recorder, &RecordingControls::currentMeetingChanged, this, &ContentView::refreshDetail);
    }
    if (env_.feedback) {
        connect(env_.feedback, &FeedbackManager::isShowingChanged, this, &ContentView::refreshFeedbackSheet);
    }
    if (env_.share) {
        connect(env_.share, &ShareService::showSharePopoverChanged, this, &ContentView::refreshShareSheet);
        connect(env_.share, &ShareService::showToastChanged, this, &ContentView::refreshToast);
    }
    // detail_ is still null here, so this first call builds a view whatever the state is.
    refreshDetail();
    // Picks up a toast whose flag was raised before the connection above existed.
    refreshToast();
}

// The pointers are null when no sheet is open or when the window, the dialogs' parent, has already
// deleted them; deleting null does nothing.
ContentView::~ContentView() {
    // Sheets are separate windows: they go with the content that owns them.
    delete feedbackSheet_.data();
    delete shareSheet_.data();
}

// The flag is a wish, not the pane itself: while a meeting is selected the pane stays on it, and
// the history appears once the selection is cleared.
void ContentView::setShowDictationHistory(bool value) {
    if (showDictationHistory_ == value) return;
    showDictationHistory_ = value;
    refreshDetail();
}

// Works out the wanted pane and its meeting, then either updates the present view in place or
// swaps in a new one. The members describing the present view are written last, after the
// comparison has used them.
void ContentView::refreshDetail() {
    // Without a recorder there is no current meeting and the state counts as idle, so the
    // recording pane cannot be chosen.
    const std::optional<Meeting> current = env_.recorder ? env_.recorder->currentMeeting() : std::nullopt;
    const RecordingState state = env_.recorder ? env_.recorder->state() : RecordingState::idle;
    const std::optional<Meeting>& selected = env_.library->selectedMeeting();
    const DetailPane pane = detailPaneFor(state, current.has_value(), selected.has_value(), showDictationHistory_);

    std::optional<Meeting> meeting;
    if (pane == DetailPane::recordingMeeting) meeting = current;
    if (pane == DetailPane::selectedMeeting) meeting = selected;
    const std::optional<QUuid> meetingId = meeting ? std::optional<QUuid>(meeting->id) : std::nullopt;
    const bool hasRecordings = !env_.library->meetings().isEmpty();

    // hasRecordings counts only for the empty state. When the first meeting arrives there, it
    // turns from false to true and the view is rebuilt with the other texts; a meeting view
    // ignores that change. Going from recordingMeeting to selectedMeeting rebuilds even for the
    // same id.
    const bool same = detail_ && pane == pane_ && meetingId == detailMeetingId_ &&
                      (pane != DetailPane::emptyState || detailHasRecordings_ == hasRecordings);
    if (same) {
        // The same meeting in a newer version: the view keeps its own state.
        if (meeting) {
            if (auto* view = qobject_cast<MeetingDetailView*>(detail_)) view->setMeeting(*meeting);
        }
        return;
    }

    // Another meeting, or another kind of content: a fresh view, so no state of
    // the previous meeting's view (a rename in progress) can reach this one.
    QWidget* next = nullptr;
    switch (pane) {
        case DetailPane::recordingMeeting:
        case DetailPane::selectedMeeting:
            // meeting has a value in both cases, because detailPaneFor picks these panes only when
            // the matching optional is set.
            if (env_.makeMeetingDetail) next = env_.makeMeetingDetail(*meeting, detailHost_);
            break;
        case DetailPane::dictationHistory:
            if (env_.makeDictationHistory) next = env_.makeDictationHistory(detailHost_);
            break;
        case DetailPane::emptyState:
            next = new EmptyStateView(hasRecordings, env_.startRecording, [this] { setShowDictationHistory(true); },
                                      env_.defaults, detailHost_);
            break;
    }
    // Without a factory a blank widget fills the pane, so detail_ is never null after a refresh
    // and the comparison above keeps working.
    if (!next) next = new QWidget(detailHost_);
    detailStack_->addWidget(next);
    detailStack_->setCurrentWidget(next);
    // The old view leaves after the new one is current. It must not be deleted at once, since this
    // call can come from inside it: a click on the empty state's dictation card ends up here while
    // the card's signal is still running.
    if (detail_) {
        detailStack_->removeWidget(detail_);
        detail_->hide();
        detail_->deleteLater();
    }
    detail_ = next;
    pane_ = pane;
    detailMeetingId_ = meetingId;
    detailHasRecordings_ = pane == DetailPane::emptyState ? std::optional<bool>(hasRecordings) : std::nullopt;
}

// Spontaneous show events come from the window system, such as restoring a minimised window. Only
// a show made by the program seeds the set.
void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) seedReported();
}

// Unlike meetingsChanged, this does not look for summary.md: a meeting that is ready now stays out
// even if its summary appears later.
void ContentView::seedReported() {
    // Meetings that are ready when the window opens never bring the invitation.
    for (const Meeting& meeting : env_.library->meetings()) {
        if (meeting.status == MeetingStatus::ready) reportedReadyIDs_.insert(meeting.id);
    }
}

// Gives each newly ready meeting one chance to raise the toast. A meeting that is not ready or has
// no summary yet is not recorded, so a later list change looks at it again.
void ContentView::meetingsChanged() {
    if (!env_.share) return;
    for (const Meeting& meeting : env_.library->meetings()) {
        if (meeting.status != MeetingStatus::ready) continue;
        std::error_code error;
        // With the error_code overload a failed lookup does not throw; it counts as a missing
        // summary.
        if (!std::filesystem::exists(meeting.folderURL / "summary.md", error)) continue;
        if (reportedReadyIDs_.contains(meeting.id)) continue;
        // Recorded before the remaining checks, so a meeting passed over for its length or during
        // a snooze does not bring the toast later.
        reportedReadyIDs_.insert(meeting.id);
        if (env_.share->defaults().boolValue(ShareService::kToastSeenKey).value_or(false)) continue;
        // 299 seconds is too short, 300 is enough.
        if (meeting.durationSeconds < 300) continue;
        const auto snoozedUntil = env_.share->toastSnoozedUntil();
        // A snooze that ends exactly now counts as over.
        if (!snoozedUntil || *snoozedUntil <= env_.share->now()) env_.share->presentToast();
    }
}

// Wraps content in a window-modal dialog that takes ownership of it through setParent. onClosed
// runs however the dialog finishes, accepted or rejected.
QDialog* ContentView::makeSheet(QWidget* content, std::function<void()> onClosed) {
    auto* sheet = new QDialog(window(), Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(sheet);
    layout->addWidget(content);
    // The sheet is the sender of this signal, so it is deleted later and not here.
    connect(sheet, &QDialog::finished, this, [sheet, onClosed = std::move(onClosed)] {
        sheet->deleteLater();
        onClosed();
    });
    return sheet;
}

void ContentView::refreshFeedbackSheet() {
    const bool showing = env_.feedback && env_.feedback->isShowing();
    if (showing && !feedbackSheet_ && env_.makeFeedbackView) {
        QWidget* view = env_.makeFeedbackView(nullptr);
        feedbackSheet_ = makeSheet(view, [this] {
            // Cleared before the flag, so a change signal sent by setShowing finds no sheet and
            // neither branch of this method runs.
            feedbackSheet_ = nullptr;
            if (env_.feedback->isShowing()) env_.feedback->setShowing(false);
        });
        feedbackSheet_->setWindowTitle(QStringLiteral("Send Feedback"));
        feedbackSheet_->open();
    } else if (!showing && feedbackSheet_) {
        // Cleared before reject(), which runs the closing callback at once; the flag is already
        // false, so the callback does not set it again.
        QDialog* sheet = feedbackSheet_;
        feedbackSheet_ = nullptr;
        sheet->reject();
    }
}

void ContentView::refreshShareSheet() {
    const bool showing = env_.share && env_.share->showSharePopover();
    if (showing && !shareSheet_ && env_.makeSharePopover) {
        // The popover's own close callback only lowers the flag; the sheet goes when
        // showSharePopoverChanged brings control back here.
        QWidget* view = env_.makeSharePopover([this] { env_.share->setShowSharePopover(false); }, nullptr);
        shareSheet_ = makeSheet(view, [this] {
            shareSheet_ = nullptr;
            if (env_.share->showSharePopover()) env_.share->setShowSharePopover(false);
        });
        shareSheet_->setWindowTitle(QStringLiteral("Share Tandro"));
        shareSheet_->open();
    } else if (!showing && shareSheet_) {
        QDialog* sheet = shareSheet_;
        shareSheet_ = nullptr;
        sheet->reject();
    }
}

void ContentView::refreshToast() {
    const bool showing = env_.share && env_.share->showToast();
    if (showing && !toast_ && env_.makeShareToast) {
        toast_ = env_.makeShareToast(this);
        toast_->adjustSize();
        // Must come before the animations exist: placeToast does nothing while one is running, and
        // the slide takes its end point from this position.
        placeToast();
        toast_->show();
        toast_->raise();
        // In from the bottom edge while fading in.
        auto* fade = new QGraphicsOpacityEffect(toast_);
        toast_->setGraphicsEffect(fade);
        auto* entrance = new QParallelAnimationGroup(toast_);
        auto* opacity = new QPropertyAnimation(fade, "opacity", entrance);
        opacity->setStartValue(0.0);
        opacity->setEndValue(1.0);
        auto* slide = new QPropertyAnimation(toast_, "pos", entrance);
        // Starts with the toast's top at the view's bottom edge. In a view 800 high, a toast 100
        // high slides from y 800 to 680.
        slide->setStartValue(QPoint(toast_->x(), height()));
        slide->setEndValue(toast_->pos());
        for (auto* animation : {opacity, slide}) {
            animation->setDuration(kToastAnimationMs);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
        }
        connect(entrance, &QAbstractAnimation::finished, toast_, [toast = toast_.data()] {
            toast->setGraphicsEffect(nullptr);
        });
        // Deleting the group on stop also removes its child animations, which lets placeToast move
        // the toast again on a resize.
        entrance->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (!showing && toast_) {
        QWidget* toast = toast_;
        // Released at once, so the fading toast is no longer placed on a resize and a new one can
        // be made meanwhile.
        toast_ = nullptr;
        // Out by fading; the toast goes once it is invisible.
        auto* fade = new QGraphicsOpacityEffect(toast);
        toast->setGraphicsEffect(fade);
        auto* exit = new QPropertyAnimation(fade, "opacity", toast);
        exit->setStartValue(1.0);
        exit->setEndValue(0.0);
        exit->setDuration(kToastAnimationMs);
        exit->setEasingCurve(QEasingCurve::InOutQuad);
        connect(exit, &QAbstractAnimation::finished, toast, &QObject::deleteLater);
        exit->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Keeps the toast 20 from the right and bottom edges. In an 1100 x 800 view, a 300 x 80 toast
// lands at (780, 700).
void ContentView::placeToast() {
    if (!toast_) return;
    if (toast_->findChild<QPropertyAnimation*>()) return;  // still moving in
    const QSize size = toast_->sizeHint().expandedTo(toast_->size());
    toast_->setGeometry(width() - 20 - size.width(), height() - 20 - size.height(), size.width(), size.height());
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeToast();
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::background().resolve(this));
}

}  // namespace tandro
