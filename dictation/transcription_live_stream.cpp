/*
 * Forwards dictation's start and stop calls to the transcription service, moving each handler
 * along; the shared stream is built on first use and holds a reference to the service.
 */
#include "dictation/transcription_live_stream.h"

#include "pipeline/transcription_service.h"

namespace tandro {

TranscriptionLiveStream& TranscriptionLiveStream::shared() {
    static TranscriptionLiveStream stream(TranscriptionService::shared());
    return stream;
}

void TranscriptionLiveStream::startLiveStream(Handlers handlers) {
    service_.startLiveStream(std::move(handlers.partial), std::move(handlers.final), std::move(handlers.error));
}

void TranscriptionLiveStream::stopLiveStream() {
    service_.stopLiveStream();
}

}  // namespace tandro
