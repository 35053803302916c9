/*
 * Mirrors the recorder's microphone failure: both signals lead to refresh(), which reads the
 * current state and text afresh and shows the line only while there is text.
 */
#include "views/microphone_notice.h"

#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "views/recording_controls.h"

namespace tandro {

MicrophoneNotice::MicrophoneNotice(RecordingControls& recorder, QWidget* parent)
    : DesignText(QString(), DesignFonts::system(12, QFont::Medium), Palette::orange(), parent), recorder_(&recorder) {
    setWordWrap(true);
    connect(&recorder, &RecordingControls::microphoneFailureChanged, this, &MicrophoneNotice::refresh);
    connect(&recorder, &RecordingControls::stateChanged, this, &MicrophoneNotice::refresh);
    hide();
    refresh();
}

void MicrophoneNotice::refresh() {
    // An idle or destroyed recorder yields an empty text, which hides the line.
    const QString failure =
        recorder_ && recorder_->state() != RecordingState::idle ? recorder_->microphoneFailure() : QString();
    setText(failure);
    setVisible(!failure.isEmpty());
}

}  // namespace tandro
