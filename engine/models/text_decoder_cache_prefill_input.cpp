/*
 * Exposes the two stored arrays by feature name. Both methods must list the same names, or an
 * advertised feature would yield nothing.
 */
#include "engine/models/text_decoder_cache_prefill_input.h"

namespace murmelo {

std::set<std::string> TextDecoderCachePrefillInput::featureNames() const {
    return {"task", "language"};
}

std::optional<MLFeatureValue> TextDecoderCachePrefillInput::featureValue(const std::string& name) const {
    if (name == "task") return MLFeatureValue(task);
    if (name == "language") return MLFeatureValue(language);
    return std::nullopt;
}

}  // namespace murmelo
