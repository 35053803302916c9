#pragma once

#include "core/meeting.h"

#include <QString>

#include <functional>

namespace tandro {

class MeetingLibrary;
class TranscriptionService;

// Transcribes a finished meeting from its whole "audio.m4a": the meeting shows transcribing,
// the engine's results become "transcript.md", and the notes are asked for (which end the
// meeting ready or failed). Without audio, or when nothing comes of the audio, the meeting
// ends failed with the reason. Every change goes through the library's change operation, so
// edits made meanwhile are kept.
class MeetingAudioTranscriber {
public:
    // Produces the notes of a meeting from its transcript and moves its status on. Blocks.
    using NotesStep = std::function<void(const Meeting& meeting, const QString& transcript)>;

    struct Dependencies {
        TranscriptionService* transcription = nullptr;
        MeetingLibrary* library = nullptr;
        NotesStep summarize;
    };

    explicit MeetingAudioTranscriber(Dependencies dependencies);

    // Blocks until the notes are done; call it off the main thread.
    void run(const Meeting& meeting) const;

private:
    // Applies `change` to the library's entry of the meeting on the main thread; answers the result.
    Meeting change(const Meeting& meeting, const std::function<void(Meeting&)>& change) const;

    Dependencies dependencies_;
};

}  // namespace tandro
