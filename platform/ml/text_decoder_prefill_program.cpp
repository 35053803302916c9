/*
 * Answers a prediction by copying instead of computing. The constructor checks the declared
 * features against the manifest's dimensions and loads both tables whole; run() turns task and
 * language into one offset, which serves keys and values alike because the tables share a layout.
 * run() changes no member, so each call depends on its inputs alone.
 */
#include "platform/ml/text_decoder_prefill_program.h"

#include "platform/ml/ml_error.h"

namespace murmelo {

// The layers' channels are stacked on one axis: 4 layers of width 384 give an embedWidth_ of 1536.
TextDecoderPrefillProgram::TextDecoderPrefillProgram(const ModelManifest& manifest, const SafetensorsFile& weights)
    : embedWidth_(manifest.dimension("width") * manifest.dimension("layers")),
      prefillLength_(manifest.dimension("prefillLength")),
      languageTokenBegin_(manifest.dimension("languageTokenBegin")),
      languageCount_(manifest.dimension("languageCount")) {
    requireFeature(manifest, true, "task", {1});
    requireFeature(manifest, true, "language", {1});
    requireFeature(manifest, false, "key_cache_prefill", {1, embedWidth_, 1, prefillLength_});
    requireFeature(manifest, false, "value_cache_prefill", {1, embedWidth_, 1, prefillLength_});
    keys_ = weights.floats("key_cache_prefill", {2, languageCount_, embedWidth_, prefillLength_});
    values_ = weights.floats("value_cache_prefill", {2, languageCount_, embedWidth_, prefillLength_});
}

ModelProgram::Outputs TextDecoderPrefillProgram::run(const std::map<std::string, MLMultiArray>& inputs,
                                                     const MLPredictionOptions&) const {
    const double task = inputs.at("task").number(0);
    const double language = inputs.at("language").number(0);
    // Exact comparison also turns away fractions and NaN, so the cast to an index below loses
    // nothing.
    if (task != 0 && task != 1) {
        throw MLError("Prediction input 'task' must be 0 (transcribe) or 1 (translate), not " + std::to_string(task));
    }
    long long languageIndex = static_cast<long long>(language) - languageTokenBegin_;
    // With a single entry the token's value is ignored, so the range check must not run.
    if (languageCount_ == 1) {
        languageIndex = 0;
    } else if (languageIndex < 0 || languageIndex >= languageCount_) {
        throw MLError("Prediction input 'language' holds " + std::to_string(static_cast<long long>(language)) +
                      ", not a language token of this model");
    }
    const std::size_t block = static_cast<std::size_t>(embedWidth_) * prefillLength_;
    // Row-major order, task outermost: with 99 languages, task 1 and language index 3 select block
    // 102.
    const std::size_t start = (static_cast<std::size_t>(task) * languageCount_ + static_cast<std::size_t>(languageIndex)) * block;
    const auto from = static_cast<std::ptrdiff_t>(start), to = static_cast<std::ptrdiff_t>(start + block);
    Outputs outputs;
    outputs.emplace("key_cache_prefill", std::vector<float>(keys_.begin() + from, keys_.begin() + to));
    outputs.emplace("value_cache_prefill", std::vector<float>(values_.begin() + from, values_.begin() + to));
    return outputs;
}

}  // namespace murmelo
