#pragma once

#include "core/design/design_text.h"

#include <QPointer>

namespace tandro {

class RecordingControls;

// One line of the live recording panel about the microphone: while a recording
// runs without it (it could not be opened, or there is none) and the other side
// of the call is recorded alone, it says why. Hidden otherwise.
class MicrophoneNotice : public DesignText {
    Q_OBJECT

public:
    explicit MicrophoneNotice(RecordingControls& recorder, QWidget* parent = nullptr);

private:
    void refresh();

    QPointer<RecordingControls> recorder_;
};

}  // namespace tandro
