#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/ml/model_manifest.h"

namespace tandro {

// The geometry of a Whisper-family network and of the model folders written for it.
struct WhisperDimensions {
    int melBins = 80;
    int width = 384;
    int encoderLayers = 4;
    int decoderLayers = 4;
    int encoderHeads = 6;
    int decoderHeads = 6;
    int ffnWidth = 1536;
    int vocabulary = 51865;
    int windowSamples = 480000;
    int frames = 3000;          // mel frames per window
    int encoderFrames = 1500;   // encoder output frames per window
    int maxTokenContext = 224;  // key-value cache length S
    int positions = 448;        // learned decoder positions
    std::vector<std::pair<int, int>> alignmentHeads;  // (decoder layer, head)

    // Manifests of the four model kinds for these dimensions.
    murmelo::ModelManifest melSpectrogramManifest() const;
    murmelo::ModelManifest audioEncoderManifest() const;
    murmelo::ModelManifest textDecoderManifest() const;
    // Prefill tables for `prefillLength` positions and the language tokens
    // languageTokenBegin ..< languageTokenBegin + languageCount.
    murmelo::ModelManifest prefillManifest(int prefillLength, int languageTokenBegin, int languageCount) const;
};

}  // namespace tandro
