#pragma once

// The runtime models of a tiny generated model, loaded for the CPU as the engine loads them.

#include <filesystem>
#include <memory>

#include "engine/models/audio_encoder.h"
#include "engine/models/feature_extractor.h"
#include "engine/decoding/text_decoder.h"
#include "engine/models/whisper_tokenizer_wrapper.h"
#include "platform/tokenizer/bpe_tokenizer.h"

namespace murmelo::test {

struct TinyModelParts {
    std::shared_ptr<FeatureExtractor> extractor;
    std::shared_ptr<AudioEncoder> encoder;
    std::shared_ptr<TextDecoder> decoder;  // holds the tokenizer
    std::shared_ptr<WhisperTokenizerWrapper> tokenizer;
};

// Loads the mel front end, encoder, decoder and tokenizer of the model written in `folder`.
inline TinyModelParts loadTinyModelParts(const std::filesystem::path& folder) {
    TinyModelParts parts{std::make_shared<FeatureExtractor>(), std::make_shared<AudioEncoder>(),
                         std::make_shared<TextDecoder>(), nullptr};
    parts.extractor->loadModel(folder / "MelSpectrogram.mlmodelc", MLComputeUnits::cpuOnly, false);
    parts.encoder->loadModel(folder / "AudioEncoder.mlmodelc", MLComputeUnits::cpuOnly, false);
    parts.decoder->loadModel(folder / "TextDecoder.mlmodelc", MLComputeUnits::cpuOnly, false);
    parts.tokenizer =
        std::make_shared<WhisperTokenizerWrapper>(tandro::BpeTokenizer::fromFile(folder / "tokenizer.json"), folder);
    parts.decoder->setTokenizer(parts.tokenizer);
    parts.decoder->setIsModelMultilingual(parts.decoder->logitsSize() != 51864);
    return parts;
}

}  // namespace murmelo::test
