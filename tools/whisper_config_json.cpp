/*
 * Turns the network geometry into config.json keys and saves JSON documents to disk as text.
 */
#include "tools/whisper_config_json.h"

#include <fstream>
#include <stdexcept>

namespace murmelo::tools {

nlohmann::json whisperConfigJson(const tandro::WhisperDimensions& d) {
    // The dimensions hold one feed-forward width, so encoder and decoder get the same value.
    return {{"d_model", d.width},
            {"encoder_layers", d.encoderLayers},
            {"decoder_layers", d.decoderLayers},
            {"encoder_attention_heads", d.encoderHeads},
            {"decoder_attention_heads", d.decoderHeads},
            {"encoder_ffn_dim", d.ffnWidth},
            {"decoder_ffn_dim", d.ffnWidth},
            {"num_mel_bins", d.melBins},
            {"vocab_size", d.vocabulary},
            {"max_source_positions", d.encoderFrames},
            {"max_target_positions", d.positions}};
}

void writeJsonFile(const std::filesystem::path& file, const nlohmann::json& json) {
    std::ofstream out(file, std::ios::trunc);
    out << json.dump(2) << "\n";
    // A failed open also leaves the stream in error, so this test covers it too.
    if (!out) throw std::runtime_error("Could not write " + file.string());
}

}  // namespace murmelo::tools
