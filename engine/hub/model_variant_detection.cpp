/*
 * Works out which Whisper variant a model is from its tensor sizes, turns repository paths into an
 * ordered list of model folders, and looks up a device's models in a given or the built-in table.
 * The functions keep no state; the variant list kAllModelVariants drives both the filter and the
 * order of names.
 */
#include "engine/hub/model_variant_detection.h"

#include <algorithm>
#include <set>

#include "engine/support/logging.h"
#include "engine/support/utilities.h"

namespace murmelo {

// The vocabulary size decides first and the width only refines it: 51866 gives largev3 whatever
// the width, while 51865 with 1280 gives largev2. An unlisted width falls back to the base variant
// of its vocabulary without a log line.
ModelVariant detectModelVariant(long long logitsSize, long long embedSize) {
    if (logitsSize == 51866) return ModelVariant::largev3;
    if (logitsSize == 51864) {
        switch (embedSize) {
        case 384: return ModelVariant::tinyEn;
        case 512: return ModelVariant::baseEn;
        case 768: return ModelVariant::smallEn;
        case 1024: return ModelVariant::mediumEn;
        default: return ModelVariant::baseEn;
        }
    }
    if (logitsSize == 51865) {
        switch (embedSize) {
        case 384: return ModelVariant::tiny;
        case 512: return ModelVariant::base;
        case 768: return ModelVariant::small;
        case 1024: return ModelVariant::medium;
        case 1280: return ModelVariant::largev2;
        default: return ModelVariant::base;
        }
    }
    Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsSize) + ", defaulting to base variant");
    return ModelVariant::base;
}

std::vector<std::string> sortedModelNames(const std::vector<std::string>& paths) {
    std::vector<std::string> patterns;
    for (auto variant : kAllModelVariants) {
        const std::string text = toString(variant);
        // The slash ties a non-large text to the end of the folder name, as candidates below end
        // in one too. Large texts match anywhere, which admits suffixes such as "_949MB".
        patterns.push_back(text.find("large") != std::string::npos ? text : text + "/");
    }
    std::set<std::string> kept;
    for (const auto& path : paths) {
        // A path without a slash is taken whole, because find then returns npos.
        const std::string candidate = path.substr(0, path.find('/')) + "/";
        const bool matches = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
            return candidate.find(pattern) != std::string::npos;
        });
        if (matches) kept.insert(trimmingTrailing(candidate, '/', 1));
    }
    // The rank is the position of the first variant whose text occurs in the name; a name matching
    // none ranks after all variants.
    auto rank = [](const std::string& name) {
        std::size_t position = 0;
        for (auto variant : kAllModelVariants) {
            if (name.find(toString(variant)) != std::string::npos) return position;
            ++position;
        }
        return position;
    };
    std::vector<std::string> names(kept.begin(), kept.end());
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const auto ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    return names;
}

ModelSupport deviceModelSupport(const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& config) {
    return (config ? *config : fallbackModelSupportConfig()).modelSupport(deviceIdentifier);
}

std::pair<std::string, std::vector<std::string>> deviceDefaultAndDisabledModels(
    const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& config) {
    auto support = deviceModelSupport(deviceIdentifier, config);
    return {support.defaultModel, support.disabled};
}

}  // namespace murmelo
