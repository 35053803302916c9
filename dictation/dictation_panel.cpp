/*
 * Keeps a small tool window around the bubble view and feeds that view. Service states arrive
 * through followState, which updates the view and then hides or raises the window; download
 * signals rebuild the model status behind the failure note. Position rests on origin_, the
 * square's corner, from which placeWindow derives the real geometry whenever the view's content
 * bounds change or the user drags.
 */
#include "dictation/dictation_panel.h"

#include "dictation/all_desktops_window.h"
#include "dictation/dictation_bubble_view.h"
#include "dictation/dictation_service.h"
#include "pipeline/model_download_state.h"
#include "platform/defaults/user_defaults.h"

#include <QGuiApplication>
#include <QScreen>

namespace tandro {

DictationPanel& DictationPanel::shared() {
    static DictationPanel* panel = new DictationPanel(UserDefaults::standard(), QGuiApplication::primaryScreen());
    return *panel;
}

DictationPanel::DictationPanel(UserDefaults& defaults, QScreen* screen, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint),
      defaults_(defaults),
      screen_(screen),
      view_(new DictationBubbleView(kBubble, this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // The panel is never the active window; its help shows all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Dictation"));

    if (screen_) {
        const QRect work = screen_->availableGeometry();
        // A work area of 1920 x 1040 at (0, 0) gives the origin (1824, 944).
        origin_ = QPoint(work.x() + work.width() - kSide, work.y() + work.height() - kSide);
    }
    connect(view_, &DictationBubbleView::contentBoundsChanged, this, &DictationPanel::placeWindow);
    connect(view_, &DictationBubbleView::dragged, this, [this](QPoint delta) {
        // The drag moves the square's origin, not the window, so later resizing for the note
        // starts from the new place.
        origin_ += delta;
        placeWindow();
    });
    connect(view_, &DictationBubbleView::tapped, this, &DictationPanel::tapped);
    placeWindow();
    showOnAllDesktops(this);
}

bool DictationPanel::showBubble(const UserDefaults& defaults) {
    return defaults.boolValue(kShowBubbleKey).value_or(true);
}

void DictationPanel::placeWindow() {
    // The note may not leave the screen sideways.
    if (screen_) {
        // Translating by -origin_ expresses the work area in the square's coordinates: with origin
        // x 1824 and a width of 1920 it runs from -1824 to 96.
        view_->setTooltipLimits(QRectF(screen_->availableGeometry().translated(-origin_)));
    }
    // Bounds are relative to the square and may start at negative coordinates: a top of -40 puts
    // the window 40 pixels above origin_ while the bubble stays put. toAlignedRect rounds
    // outwards, so fractional edges are not cut off.
    const QRect bounds = view_->contentBounds().toAlignedRect();
    setGeometry(QRect(origin_ + bounds.topLeft(), bounds.size()));
    view_->setGeometry(rect());
}

void DictationPanel::followState(const DictationState& state) {
    // A start that failed for want of the model: the note says where the model stands now.
    if (isSpeechModelFailure(state)) refreshModelStatus(state);
    // Comes after the refresh above, which is given the new state because the view still holds the
    // previous one.
    view_->setState(state);
    if (state.is(DictationState::Case::idle)) {
        hide();
        return;
    }
    // Tested after the idle case, so a panel already showing when the setting is turned off still
    // hides at idle.
    if (!showBubble(defaults_)) return;
    show();
    raise();
}

void DictationPanel::attach(DictationService& service) {
    connect(&service, &DictationService::stateChanged, this, &DictationPanel::followState);
    connect(this, &DictationPanel::tapped, &service, [&service] {
        if (DictationBubbleView::tapAction(service.state()) == BubbleTapAction::start) {
            service.startDictation();
        } else {
            service.stopDictation();
        }
    });
    // The signal reports later changes only, so the current state is passed on by hand.
    followState(service.state());
}

void DictationPanel::followModelDownloads(ModelDownloadState& downloads) {
    downloads_ = &downloads;
    connect(&downloads, &ModelDownloadState::pendingModelChanged, this, [this] {
        // A pending model means a new download began, so the old failure is dropped; when pending
        // becomes empty the failure is kept for the note.
        if (downloads_ && downloads_->pendingModel()) modelFailure_.reset();
        refreshModelStatus();
    });
    connect(&downloads, &ModelDownloadState::downloadProgressChanged, this, [this] { refreshModelStatus(); });
    connect(&downloads, &ModelDownloadState::modelInUseChanged, this, [this] {
        // The stored failure belongs to the model used before.
        modelFailure_.reset();
        refreshModelStatus();
    });
    connect(&downloads, &ModelDownloadState::modelReady, this, [this] { refreshModelStatus(); });
    connect(&downloads, &ModelDownloadState::downloadFailed, this, [this](WhisperModelType model, const QString& message) {
        // A failed download of another model leaves the note's reason alone.
        if (downloads_ && model == downloads_->modelInUse()) modelFailure_ = message;
        refreshModelStatus();
    });
    refreshModelStatus();
}

void DictationPanel::refreshModelStatus() {
    refreshModelStatus(view_->state());
}

void DictationPanel::refreshModelStatus(const DictationState& state) {
    // The QPointer is null before followModelDownloads and after the download object is destroyed;
    // the view then keeps its last status.
    if (!downloads_) return;
    const WhisperModelType inUse = downloads_->modelInUse();
    DictationModelStatus status;
    // False when nothing is pending or when the pending download is for another model.
    status.downloading = downloads_->pendingModel() == inUse;
    status.progress = status.downloading ? downloads_->downloadProgress() : 0.0;
    // Only while the note can say so: the check looks at the disk.
    status.onDisk = !status.downloading && isSpeechModelFailure(state) && downloads_->isModelOnDisk(inUse);
    status.downloadFailure = modelFailure_;
    view_->setModelStatus(status);
}

}  // namespace tandro
