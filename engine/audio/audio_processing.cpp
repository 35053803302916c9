/*
 * Gives a processor without a microphone its failing starts: two throw microphoneUnavailable
 * straight away, while the streaming one returns normally and its stream is already finished with
 * that error, so only a reader sees it.
 */
#include "engine/audio/audio_processing.h"

#include "engine/whisper_error.h"

namespace murmelo {

void AudioProcessing::startRecordingLive(std::optional<std::uint32_t>, AudioBufferCallback) {
    throw WhisperError::microphoneUnavailable();
}

std::pair<AudioSampleStream, AudioSampleStream::Continuation> AudioProcessing::startStreamingRecordingLive(
    std::optional<std::uint32_t>) {
    auto stream = AudioSampleStream::make();
    stream.second.finish(std::make_exception_ptr(WhisperError::microphoneUnavailable()));
    return stream;
}

void AudioProcessing::resumeRecordingLive(std::optional<std::uint32_t>, AudioBufferCallback) {
    throw WhisperError::microphoneUnavailable();
}

}  // namespace murmelo
