/*
 * Gives each model size its textual name and separates the English-only sizes from the
 * multilingual ones.
 */
#include "engine/models/model_variant.h"

namespace murmelo {

std::string toString(ModelVariant variant) {
    switch (variant) {
    case ModelVariant::tiny: return "tiny";
    case ModelVariant::tinyEn: return "tiny.en";
    case ModelVariant::base: return "base";
    case ModelVariant::baseEn: return "base.en";
    case ModelVariant::small: return "small";
    case ModelVariant::smallEn: return "small.en";
    case ModelVariant::medium: return "medium";
    case ModelVariant::mediumEn: return "medium.en";
    case ModelVariant::large: return "large";
    case ModelVariant::largev2: return "large-v2";
    case ModelVariant::largev3: return "large-v3";
    }
    // Only a value outside the enumerators gets here.
    return "";
}

bool isMultilingual(ModelVariant variant) {
    switch (variant) {
    case ModelVariant::tinyEn:
    case ModelVariant::baseEn:
    case ModelVariant::smallEn:
    case ModelVariant::mediumEn: return false;
    // A new enumerator counts as multilingual by default, so an English-only one must be added to
    // the cases above.
    default: return true;
    }
}

}  // namespace murmelo
