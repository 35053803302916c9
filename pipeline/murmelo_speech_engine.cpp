#include "pipeline/murmelo_speech_engine.h"

#include "engine/audio/audio_processor.h"
#include "engine/murmelo.h"
#include "engine/streaming/audio_stream_transcriber.h"
#include "engine/support/logging.h"

namespace tandro {

std::shared_ptr<SpeechEngine> MurmeloSpeechEngine::load(const std::string& engineFolderName) {
    auto engine = murmelo::Murmelo::initWithModel(
        engineFolderName, /*downloadBase*/ std::nullopt, /*modelRepo*/ std::nullopt, /*modelFolder*/ std::nullopt,
        /*tokenizerFolder*/ std::nullopt, /*computeOptions*/ std::nullopt, nullptr, nullptr, nullptr, nullptr,
        /*logitsFilters*/ std::nullopt, /*segmentSeeker*/ nullptr, /*verbose*/ false, murmelo::Logging::LogLevel::info,
        /*prewarm*/ std::nullopt, /*load*/ true, /*download*/ true, /*backgroundSession*/ false);
    return std::make_shared<MurmeloSpeechEngine>(std::move(engine));
}

std::shared_ptr<SpeechEngine> MurmeloSpeechEngine::loadFolder(const std::filesystem::path& modelFolder) {
    auto engine = murmelo::Murmelo::initWithModel(
        std::nullopt, std::nullopt, std::nullopt, modelFolder.string(), /*tokenizerFolder*/ modelFolder, std::nullopt,
        nullptr, nullptr, nullptr, nullptr, std::nullopt, nullptr, /*verbose*/ false, murmelo::Logging::LogLevel::info,
        std::nullopt, /*load*/ true, /*download*/ false, false);
    return std::make_shared<MurmeloSpeechEngine>(std::move(engine));
}

std::vector<std::shared_ptr<murmelo::TranscriptionResult>> MurmeloSpeechEngine::transcribeFile(
    const std::string& audioPath, std::stop_token stop) {
    return engine_->transcribeFile(audioPath, std::nullopt, {}, std::move(stop));
}

std::unique_ptr<murmelo::AudioStreamTranscriber> MurmeloSpeechEngine::makeStreamTranscriber(
    std::shared_ptr<murmelo::AudioProcessor> processor, const murmelo::DecodingOptions& options) {
    // The streaming transcriber takes the components as they are now: load() and loadFolder()
    // hand out engines whose models and tokenizer are loaded.
    // Two segments stay open for revision; voice detection keeps silence from being transcribed.
    return std::make_unique<murmelo::AudioStreamTranscriber>(engine_->audioEncoder(), engine_->featureExtractor(),
                                                             engine_->segmentSeeker(), engine_->textDecoder(),
                                                             engine_->tokenizer(), std::move(processor), options, 2, 0.3f,
                                                             60, true);
}

std::unique_ptr<murmelo::AudioStreamTranscriber> SpeechEngine::makeStreamTranscriber(
    std::shared_ptr<murmelo::AudioProcessor>, const murmelo::DecodingOptions&) {
    return nullptr;
}

}  // namespace tandro
