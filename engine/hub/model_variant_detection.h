#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/hub/model_support_config.h"
#include "engine/models/model_variant.h"

namespace murmelo {

// The variant of a loaded model pair from the decoder's vocabulary (logits) size and the
// encoder's embedding width. Unknown vocabularies give `base` with an error line.
ModelVariant detectModelVariant(long long logitsSize, long long embedSize);

// The distinct model folder names of repository paths (first path component), keeping names
// that end in a non-large variant text or contain "large", sorted by variant order, then by text.
std::vector<std::string> sortedModelNames(const std::vector<std::string>& paths);
// The same ordering, under the name the engine's model listing uses.
inline std::vector<std::string> orderModelNames(const std::vector<std::string>& names) { return sortedModelNames(names); }

// The models a device should use, from the given table or the built-in one.
ModelSupport deviceModelSupport(const std::string& deviceIdentifier,
                                const std::optional<ModelSupportConfig>& config = std::nullopt);
// (default, disabled) of the same lookup.
std::pair<std::string, std::vector<std::string>> deviceDefaultAndDisabledModels(
    const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& config = std::nullopt);

}  // namespace murmelo
