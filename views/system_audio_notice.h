#pragma once

#include "core/design/design_text.h"

#include <QPointer>

#include <chrono>
#include <functional>

namespace tandro {

class RecordingControls;

// One line of the live recording panel about the other side of the call:
// while "Capture system audio" is on and the computer's sound is not being
// recorded (no output to record from at the start, or the output lost during
// the meeting), it says why; when the sound is recorded again it says so for
// `kBackFor`, then hides. Hidden while the computer's sound is recorded.
class SystemAudioNotice : public DesignText {
    Q_OBJECT

public:
    // Runs `task` on the main thread after `delay`, unless `context` is gone by then.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> task)>;

    static constexpr std::chrono::milliseconds kBackFor{5000};
    static constexpr const char* kBackText = "The computer's sound is being recorded again.";

    SystemAudioNotice(RecordingControls& recorder, Scheduler scheduler, QWidget* parent = nullptr);

private:
    void refresh();

    QPointer<RecordingControls> recorder_;
    Scheduler scheduler_;
    bool missing_ = false;
    int change_ = 0;  // counts changes, so that a later one cancels the hiding of an earlier one
};

}  // namespace tandro
