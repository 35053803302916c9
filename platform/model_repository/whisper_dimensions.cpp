/*
 * Builds the manifests that describe each model kind: its dimensions, the shapes and element types
 * of its inputs and outputs, and the name of its weights file where it has one. Each method reads
 * only the struct's fields and its arguments, so they can be called in any order. The shapes must
 * agree across manifests, because the spectrogram's output feeds the encoder and the encoder's
 * output feeds the decoder under the same feature names.
 */
#include "platform/model_repository/whisper_dimensions.h"

namespace tandro {

using murmelo::MLFeatureDescription;
using murmelo::MLFeatureType;
using murmelo::MLMultiArrayConstraint;
using murmelo::MLMultiArrayDataType;
using murmelo::ModelManifest;

namespace {
MLFeatureDescription array(const std::string& name, std::vector<int> shape, MLMultiArrayDataType type,
                           bool optional = false) {
    MLFeatureDescription d;
    d.name = name;
    d.type = MLFeatureType::multiArray;
    d.isOptional = optional;
    d.multiArrayConstraint = MLMultiArrayConstraint{std::move(shape), type};
    return d;
}
constexpr auto F16 = MLMultiArrayDataType::Float16;
constexpr auto F32 = MLMultiArrayDataType::Float32;
constexpr auto I32 = MLMultiArrayDataType::Int32;
}  // namespace

ModelManifest WhisperDimensions::melSpectrogramManifest() const {
    ModelManifest m;
    m.kind = "melSpectrogram";
    // The hop sets the output length: 480000 / 160 = 3000, which has to equal `frames`, the length
    // that the encoder's input declares.
    m.dimensions = {{"melBins", melBins}, {"sampleRate", 16000}, {"windowSamples", windowSamples},
                    {"fftLength", 400}, {"hopLength", 160}};
    m.inputs = {array("audio", {windowSamples}, F32)};
    m.outputs = {array("melspectrogram_features", {1, melBins, 1, windowSamples / 160}, F16)};
    return m;
}

ModelManifest WhisperDimensions::audioEncoderManifest() const {
    ModelManifest m;
    m.kind = "audioEncoder";
    // The encoder and decoder manifests share the one ffnWidth field, so a caller whose two widths
    // differ sets it on a copy before each call.
    m.dimensions = {{"melBins", melBins}, {"frames", frames}, {"width", width}, {"layers", encoderLayers},
                    {"heads", encoderHeads}, {"ffnWidth", ffnWidth}};
    m.inputs = {array("melspectrogram_features", {1, melBins, 1, frames}, F16)};
    // The time axis is halved, rounding up: 3000 frames give 1500. The decoder reads encoderFrames
    // instead, a separate field that must hold the same number.
    m.outputs = {array("encoder_output_embeds", {1, width, 1, (frames + 1) / 2}, F16)};
    m.weights = "weights.safetensors";
    return m;
}

ModelManifest WhisperDimensions::textDecoderManifest() const {
    ModelManifest m;
    m.kind = "textDecoder";
    // Made an array from the start, so that an empty list of heads is written as [] and not as
    // null.
    nlohmann::json heads = nlohmann::json::array();
    for (const auto& [layer, head] : alignmentHeads) heads.push_back({layer, head});
    m.dimensions = {{"width", width}, {"layers", decoderLayers}, {"heads", decoderHeads}, {"ffnWidth", ffnWidth},
                    {"vocabulary", vocabulary}, {"maxTokenContext", maxTokenContext}, {"positions", positions},
                    {"encoderFrames", encoderFrames}, {"alignmentHeads", heads}};
    // The caches of all decoder layers are stacked along one axis: 384 * 4 = 1536 with the
    // defaults.
    const int e = width * decoderLayers;
    const int s = maxTokenContext;
    m.inputs = {array("input_ids", {1}, I32),
                array("cache_length", {1}, I32),
                array("key_cache", {1, e, 1, s}, F16),
                array("value_cache", {1, e, 1, s}, F16),
                array("kv_cache_update_mask", {1, s}, I32),
                array("encoder_output_embeds", {1, width, 1, encoderFrames}, F16),
                array("decoder_key_padding_mask", {1, s}, F16)};
    // The updates cover a single position, hence length 1 where the input caches have s.
    m.outputs = {array("logits", {1, 1, vocabulary}, F32), array("key_cache_updates", {1, e, 1, 1}, F16),
                 array("value_cache_updates", {1, e, 1, 1}, F16)};
    if (!alignmentHeads.empty()) m.outputs.push_back(array("alignment_heads_weights", {1, encoderFrames}, F16));
    m.weights = "weights.safetensors";
    return m;
}

ModelManifest WhisperDimensions::prefillManifest(int prefillLength, int languageTokenBegin, int languageCount) const {
    ModelManifest m;
    m.kind = "textDecoderContextPrefill";
    m.dimensions = {{"width", width}, {"layers", decoderLayers}, {"prefillLength", prefillLength},
                    {"languageTokenBegin", languageTokenBegin}, {"languageCount", languageCount}};
    const int e = width * decoderLayers;
    m.inputs = {array("task", {1}, I32), array("language", {1}, I32)};
    m.outputs = {array("key_cache_prefill", {1, e, 1, prefillLength}, F16),
                 array("value_cache_prefill", {1, e, 1, prefillLength}, F16)};
    m.weights = "weights.safetensors";
    return m;
}

}  // namespace tandro
