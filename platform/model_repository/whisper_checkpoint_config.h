#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/model_repository/whisper_dimensions.h"

namespace tandro {

// The network geometry a checkpoint states in config.json, and the decoder's alignment heads from
// generation_config.json, each number checked against what a Whisper-family model can have before
// any arithmetic is done with it. The largest published models are 1280 wide with 32 layers of 20
// heads, 128 mel bins and 1500 encoder positions; the bounds leave room above them without letting
// a downloaded number size a loop, an allocation or an int product that overflows.
struct WhisperCheckpointConfig {
    static constexpr int kMaxWidth = 4096;           // d_model
    static constexpr int kMaxLayers = 64;            // encoder_layers, decoder_layers
    static constexpr int kMaxHeads = 64;             // *_attention_heads, each dividing d_model
    static constexpr int kMaxFfnWidth = 4 * kMaxWidth;  // *_ffn_dim
    static constexpr int kMaxSourcePositions = 4 * 1500;  // max_source_positions (1500: 30 s of audio)
    static constexpr int kMaxTargetPositions = 4096;  // max_target_positions (Whisper: 448)
    // vocab_size: the English-only, multilingual and 100-language vocabularies of the tokenizer.
    static constexpr int kMinVocabulary = 51864;
    static constexpr int kMaxVocabulary = 51866;
    // generation_config.json's alignment_heads: at most one entry per decoder head, each a
    // [layer, head] of the decoder.

    // Dimensions of both models; ffnWidth is left at its default, the two sides' own follow.
    WhisperDimensions dimensions;
    int encoderFfnWidth = 0;
    int decoderFfnWidth = 0;

    // Checks config.json's text and, when the checkpoint has one, generation_config.json's. The
    // alignment heads are generation_config.json's "alignment_heads" when it names them, else every
    // head of the second half of the decoder layers. Throws CheckpointConfigError naming the file
    // and the field.
    static WhisperCheckpointConfig parse(std::string_view configText,
                                         std::optional<std::string_view> generationConfigText = std::nullopt);
    // The same from the checkpoint folder's files (generation_config.json is optional).
    static WhisperCheckpointConfig read(const std::filesystem::path& checkpoint);
};

}  // namespace tandro
