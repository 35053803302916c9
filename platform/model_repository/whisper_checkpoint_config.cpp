/*
 * Turns a checkpoint's JSON settings into network dimensions that later code can compute with.
 * Both entry points, one for text and one for a folder, parse the JSON and hand it to
 * checkedConfig, which does all the checking. There each number is bounded first, then the
 * relations between numbers are tested, and the alignment heads come last because they depend on
 * the decoder's layer and head counts. The first value that fails ends the work with a
 * CheckpointConfigError, so a caller never receives a partly checked result.
 */
#include "platform/model_repository/whisper_checkpoint_config.h"

#include <algorithm>
#include <cstdint>

#include "platform/model_repository/checkpoint_config_error.h"
#include "platform/model_repository/checkpoint_index.h"
#include "platform/model_repository/checkpoint_json.h"

namespace tandro {

namespace {

using Reason = CheckpointConfigError::Reason;
constexpr const char* kGenerationConfigFile = "generation_config.json";

// An empty field means that the file as a whole is refused, not one of its entries.
[[noreturn]] void refuse(Reason reason, const std::string& file, const std::string& field, const std::string& message) {
    throw CheckpointConfigError(reason, file, field, message);
}

// The integer at `key` of config.json, within [minimum, maximum]. Read as a 64-bit value (signed or
// unsigned as the JSON holds it) so that no downloaded number is narrowed before it is checked.
int boundedInteger(const nlohmann::json& config, const char* key, std::int64_t minimum, std::int64_t maximum) {
    const auto it = config.find(key);
    // A number written as 80.0 is a float in JSON terms and is refused here as the wrong type,
    // like a string.
    if (it == config.end() || !it->is_number_integer()) {
        refuse(it == config.end() ? Reason::missing : Reason::wrongType, kCheckpointConfigFile, key,
               std::string(kCheckpointConfigFile) + " has no positive integer \"" + key + "\"");
    }
    // An unsigned value above the maximum is never converted to signed, where 2^64 - 1 would turn
    // into -1. It is replaced by maximum + 1, which is certain to fail the range check below.
    const bool tooLarge = it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(maximum);
    const std::int64_t value = tooLarge ? maximum + 1 : it->get<std::int64_t>();
    if (value < minimum || value > maximum) {
        // Printed from the JSON itself, so the message shows the number the file holds even when
        // value is only the replacement.
        const std::string stated = it->dump();
        const std::string range = minimum == maximum ? std::to_string(minimum)
                                                     : std::to_string(minimum) + " to " + std::to_string(maximum);
        refuse(Reason::outOfBounds, kCheckpointConfigFile, key,
               std::string(kCheckpointConfigFile) + " states \"" + key + "\" " + stated +
                   "; a Whisper-family model has " + range);
    }
    // Fits, because every caller passes a maximum that is itself an int.
    return static_cast<int>(value);
}

// Width is split evenly among the heads: 1280 over 20 heads gives 64 each, while 24 heads would
// leave 8 over and are refused. Heads must not be zero, which the lower bound of 1 in
// boundedInteger ensures.
void requireDivides(int heads, const char* headsKey, int width) {
    if (width % heads != 0) {
        refuse(Reason::inconsistent, kCheckpointConfigFile, headsKey,
               std::string(kCheckpointConfigFile) + " states " + std::to_string(heads) + " \"" + headsKey +
                   "\", which do not divide \"d_model\" " + std::to_string(width));
    }
}

std::vector<std::pair<int, int>> alignmentHeads(const nlohmann::json& generation, int layers, int heads) {
    const std::string file = kGenerationConfigFile;
    if (!generation.is_object()) refuse(Reason::wrongType, file, "", file + " is not a JSON object");
    const auto list = generation.find("alignment_heads");
    // A missing or null entry is not an error; the empty result makes checkedConfig fall back to
    // its default heads.
    if (list == generation.end() || list->is_null()) return {};
    if (!list->is_array()) refuse(Reason::wrongType, file, "alignment_heads", file + ": \"alignment_heads\" is not a list");
    // Checked before the loop, so the list's length cannot drive the work: 32 layers of 20 heads
    // allow at most 640 entries.
    if (list->size() > static_cast<std::size_t>(layers) * static_cast<std::size_t>(heads)) {
        refuse(Reason::outOfBounds, file, "alignment_heads",
               file + " names " + std::to_string(list->size()) + " \"alignment_heads\", more than the decoder's " +
                   std::to_string(layers * heads) + " heads");
    }
    std::vector<std::pair<int, int>> result;
    for (const auto& pair : *list) {
        // The order matters: the array and size tests guard the element accesses, and the type
        // tests guard the conversions. An unsigned number of 2^63 or more becomes negative when
        // converted and fails the >= 0 test.
        const bool valid = pair.is_array() && pair.size() == 2 && pair[0].is_number_integer() &&
                           pair[1].is_number_integer() && pair[0].get<std::int64_t>() >= 0 &&
                           pair[0].get<std::int64_t>() < layers && pair[1].get<std::int64_t>() >= 0 &&
                           pair[1].get<std::int64_t>() < heads;
        if (!valid) {
            refuse(Reason::outOfBounds, file, "alignment_heads",
                   file + ": \"alignment_heads\" entry " + pair.dump() + " is not a [layer, head] of a decoder of " +
                       std::to_string(layers) + " layers of " + std::to_string(heads) + " heads");
        }
        result.emplace_back(pair[0].get<int>(), pair[1].get<int>());
    }
    return result;
}

// A null generation means that the checkpoint has no generation config, which is allowed.
WhisperCheckpointConfig checkedConfig(const nlohmann::json& config, const nlohmann::json* generation) {
    using C = WhisperCheckpointConfig;
    if (!config.is_object()) {
        refuse(Reason::wrongType, kCheckpointConfigFile, "", std::string(kCheckpointConfigFile) + " is not a JSON object");
    }
    C result;
    WhisperDimensions& d = result.dimensions;
    d.width = boundedInteger(config, "d_model", 1, C::kMaxWidth);
    d.encoderLayers = boundedInteger(config, "encoder_layers", 1, C::kMaxLayers);
    d.decoderLayers = boundedInteger(config, "decoder_layers", 1, C::kMaxLayers);
    d.encoderHeads = boundedInteger(config, "encoder_attention_heads", 1, C::kMaxHeads);
    d.decoderHeads = boundedInteger(config, "decoder_attention_heads", 1, C::kMaxHeads);
    d.melBins = boundedInteger(config, "num_mel_bins", 80, 128);
    // The range above still lets through values in between, such as 100, so the two permitted
    // counts are tested exactly.
    if (d.melBins != 80 && d.melBins != 128) {
        refuse(Reason::outOfBounds, kCheckpointConfigFile, "num_mel_bins",
               std::string(kCheckpointConfigFile) + " states \"num_mel_bins\" " + std::to_string(d.melBins) +
                   "; Whisper models use 80 or 128");
    }
    d.vocabulary = boundedInteger(config, "vocab_size", C::kMinVocabulary, C::kMaxVocabulary);
    d.encoderFrames = boundedInteger(config, "max_source_positions", 1, C::kMaxSourcePositions);
    // Two mel frames per encoder position: 1500 positions give 3000 frames.
    d.frames = 2 * d.encoderFrames;
    d.positions = boundedInteger(config, "max_target_positions", 1, C::kMaxTargetPositions);
    // A model with 448 positions gets 224, one with only 100 gets 100.
    d.maxTokenContext = std::min(224, d.positions);
    result.encoderFfnWidth = boundedInteger(config, "encoder_ffn_dim", 1, C::kMaxFfnWidth);
    result.decoderFfnWidth = boundedInteger(config, "decoder_ffn_dim", 1, C::kMaxFfnWidth);
    // Must come after the bounds above, since a head count of zero would divide by zero.
    requireDivides(d.encoderHeads, "encoder_attention_heads", d.width);
    requireDivides(d.decoderHeads, "decoder_attention_heads", d.width);

    if (generation) d.alignmentHeads = alignmentHeads(*generation, d.decoderLayers, d.decoderHeads);
    // Also reached when the file holds an empty list. With 32 layers of 20 heads this fills in
    // layers 16 to 31, 320 pairs; with a single layer the division gives 0, so that layer is used
    // and the list is never left empty.
    if (d.alignmentHeads.empty()) {
        // At most kMaxLayers / 2 * kMaxHeads entries: both counts were bounded above.
        for (int layer = d.decoderLayers / 2; layer < d.decoderLayers; ++layer)
            for (int head = 0; head < d.decoderHeads; ++head) d.alignmentHeads.emplace_back(layer, head);
    }
    return result;
}

}  // namespace

WhisperCheckpointConfig WhisperCheckpointConfig::parse(std::string_view configText,
                                                       std::optional<std::string_view> generationConfigText) {
    const nlohmann::json config = parseCheckpointJson(configText, kCheckpointConfigFile);
    if (!generationConfigText) return checkedConfig(config, nullptr);
    const nlohmann::json generation = parseCheckpointJson(*generationConfigText, kGenerationConfigFile);
    return checkedConfig(config, &generation);
}

WhisperCheckpointConfig WhisperCheckpointConfig::read(const std::filesystem::path& checkpoint) {
    const nlohmann::json config = readCheckpointJson(checkpoint / kCheckpointConfigFile);
    std::optional<nlohmann::json> generation;
    std::error_code error;
    // With the error_code overload, a failed lookup counts as no file instead of throwing, and the
    // default alignment heads apply.
    if (std::filesystem::exists(checkpoint / kGenerationConfigFile, error)) {
        generation = readCheckpointJson(checkpoint / kGenerationConfigFile);
    }
    return checkedConfig(config, generation ? &*generation : nullptr);
}

}  // namespace tandro
