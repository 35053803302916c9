/*
 * Turns the recorder's failure text into a line that appears, changes and goes away, with each
 * change passing through refresh(). missing_ carries over from one call to the next whether a
 * failure was on show.
 */
#include "views/system_audio_notice.h"

#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "views/recording_controls.h"

namespace tandro {

SystemAudioNotice::SystemAudioNotice(RecordingControls& recorder, Scheduler scheduler, QWidget* parent)
    : DesignText(QString(), DesignFonts::system(12, QFont::Medium), Palette::orange(), parent),
      recorder_(&recorder),
      scheduler_(std::move(scheduler)) {
    setWordWrap(true);
    connect(&recorder, &RecordingControls::systemAudioFailureChanged, this, &SystemAudioNotice::refresh);
    hide();
    // A failure from before the connection sends no signal, so it is read here.
    refresh();
}

void SystemAudioNotice::refresh() {
    ++change_;
    if (!recorder_ || recorder_->state() == RecordingState::idle) {
        missing_ = false;
        hide();
        return;
    }
    const QString failure = recorder_->systemAudioFailure();
    if (!failure.isEmpty()) {
        missing_ = true;
        setText(failure);
        show();
        return;
    }
    // Without an earlier failure there is no return to announce.
    if (!missing_) return;
    missing_ = false;
    setText(QString::fromUtf8(kBackText));
    show();
    const int change = change_;
    scheduler_(kBackFor, this, [this, change] {
        if (change == change_) hide();
    });
}

}  // namespace tandro
