#pragma once

#include <array>
#include <string>

namespace murmelo {

// The Whisper model sizes, in size order.
enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };

inline constexpr std::array<ModelVariant, 11> kAllModelVariants{
    ModelVariant::tiny,   ModelVariant::tinyEn,   ModelVariant::base,  ModelVariant::baseEn,
    ModelVariant::small,  ModelVariant::smallEn,  ModelVariant::medium, ModelVariant::mediumEn,
    ModelVariant::large,  ModelVariant::largev2,  ModelVariant::largev3};

// "tiny", "tiny.en", "base", ..., "large-v2", "large-v3".
std::string toString(ModelVariant variant);
// False for the English-only sizes.
bool isMultilingual(ModelVariant variant);

}  // namespace murmelo
