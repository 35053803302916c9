#pragma once

#include "engine/results/transcription_result.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace murmelo {
class AudioProcessor;
class AudioStreamTranscriber;
struct DecodingOptions;
}  // namespace murmelo

namespace tandro {

// What chunk transcription needs of a loaded on-device speech engine: the
// transcription of one audio file with the engine's default decoding options.
// One engine may serve several transcriptions at once.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Loads the file, converts it to 16 kHz mono and transcribes it; one result
    // per file. Throws when the audio cannot be loaded or decoding fails, and
    // std::system_error (operation_canceled) at the next step of the decoding
    // once `stop` is requested.
    virtual std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string& audioPath,
                                                                                      std::stop_token stop) = 0;

    // A streaming transcriber on this engine's loaded models, transcribing what `processor`
    // holds; none when the engine cannot transcribe live audio.
    virtual std::unique_ptr<murmelo::AudioStreamTranscriber> makeStreamTranscriber(
        std::shared_ptr<murmelo::AudioProcessor> processor, const murmelo::DecodingOptions& options);
};

// Fetches (when needed) and loads the model of the given engine folder name
// ("openai_whisper-tiny"), answering the ready engine. Throws when the model
// cannot be downloaded or loaded. Blocks; runs on a thread of its own.
using SpeechEngineLoader = std::function<std::shared_ptr<SpeechEngine>(const std::string& engineFolderName)>;

}  // namespace tandro
