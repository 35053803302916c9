#pragma once

#include "dictation/live_transcription.h"

namespace tandro {

class TranscriptionService;

// Dictation's live recognition on the transcription service's live stream (the on-device
// engine). Recognition errors reach dictation's error handler with their description.
class TranscriptionLiveStream : public LiveTranscription {
public:
    explicit TranscriptionLiveStream(TranscriptionService& service) : service_(service) {}

    // The stream of the shared transcription service.
    static TranscriptionLiveStream& shared();

    void startLiveStream(Handlers handlers) override;
    void stopLiveStream() override;

private:
    TranscriptionService& service_;
};

}  // namespace tandro
