#pragma once

#include "dictation/dictation_state.h"

#include <QString>

#include <optional>

namespace tandro {

// What the bubble knows of the speech model that dictation runs on (the model
// transcription uses now).
struct DictationModelStatus {
    // A download of it runs.
    bool downloading = false;
    // Its progress, 0 to 1.
    double progress = 0;
    // It is complete on this computer.
    bool onDisk = false;
    // Why its last download failed, until the next one starts.
    std::optional<QString> downloadFailure;

    friend bool operator==(const DictationModelStatus&, const DictationModelStatus&) = default;
};

// Whether a dictation failure says the speech model was not there yet.
bool isSpeechModelFailure(const DictationState& state);

// The note above the bubble in the error state. A start that failed for want of
// the speech model follows the model: its download's progress while it runs,
// the download's failure, or that the model is ready and the next gesture will
// work; any other failure shows its own message ("Microphone unavailable" when it
// has none). Empty in every other state.
QString bubbleNote(const DictationState& state, const DictationModelStatus& model);

}  // namespace tandro
