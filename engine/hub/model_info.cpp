/*
 * Builds the texts and paths that identify a model inside a repository, and finds the way back
 * from a model path to its base.
 */
#include "engine/hub/model_info.h"

#include <vector>

namespace murmelo {

std::string ModelInfo::description() const {
    std::string text = name;
    if (version) text += "/" + *version;
    if (variant) text += "/" + *variant;
    return text;
}

std::string ModelInfo::debugDescription() const {
    return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") + ", variant: " + variant.value_or("nil") +
           ", computeUnit: " + caseName(computeUnits) + ")";
}

std::string ModelInfo::searchGlob() const {
    return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

std::filesystem::path ModelInfo::folder(const std::filesystem::path& base) const {
    std::filesystem::path path = base / name;
    if (version) path /= *version;
    if (variant) path /= *variant;
    return path;
}

std::optional<std::filesystem::path> ModelInfo::baseFolder(const std::filesystem::path& modelPath) const {
    std::vector<std::filesystem::path> components;
    for (const auto& part : modelPath) {
        // A trailing slash yields an empty last part, which would otherwise be taken for a
        // component.
        if (!part.empty()) components.push_back(part);
    }
    // Searching from the end makes the deepest match win: "/models/whisper/v3" with name "whisper"
    // gives "/models". Two components are required so that a match still has a parent.
    while (components.size() >= 2) {
        const bool matches = components.back() == name;
        components.pop_back();
        if (matches) {
            std::filesystem::path result;
            for (const auto& part : components) result /= part;
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace murmelo
