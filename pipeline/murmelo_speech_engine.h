#pragma once

#include "pipeline/speech_engine.h"

#include <filesystem>
#include <memory>
#include <string>

namespace murmelo {
class Murmelo;
}

namespace tandro {

// The on-device engine object behind chunk transcription.
class MurmeloSpeechEngine : public SpeechEngine {
public:
    explicit MurmeloSpeechEngine(std::shared_ptr<murmelo::Murmelo> engine) : engine_(std::move(engine)) {}

    // Fetches the named model from the engine's model repository into its local
    // model store (when not there yet) and loads its models and tokenizer, so file
    // and live transcription both get a ready engine; no verbose logging, engine
    // defaults for everything else.
    static std::shared_ptr<SpeechEngine> load(const std::string& engineFolderName);
    // Loads the model folder on disk as it is, downloading nothing.
    static std::shared_ptr<SpeechEngine> loadFolder(const std::filesystem::path& modelFolder);

    std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string& audioPath,
                                                                              std::stop_token stop) override;
    std::unique_ptr<murmelo::AudioStreamTranscriber> makeStreamTranscriber(std::shared_ptr<murmelo::AudioProcessor> processor,
                                                                           const murmelo::DecodingOptions& options) override;

private:
    std::shared_ptr<murmelo::Murmelo> engine_;
};

}  // namespace tandro
