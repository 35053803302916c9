/*
 * Finds model files by probing the file system and reads declared array sizes from a model's
 * description. modelFileURL and searchModelFileURL return a path even when nothing exists there,
 * so a caller can't take the result as proof of a model; the other functions return nothing when
 * they find no match.
 */
#include "engine/models/model_utilities.h"

#include <algorithm>
#include <vector>

namespace murmelo::ModelUtilities {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPackageModelFile = "Data/com.apple.CoreML/model.mlmodel";

bool fileExists(const fs::path& path) {
    // The error_code overload keeps a failed probe, such as a denied folder, from throwing; it
    // counts as absent.
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<int> dimension(const std::map<std::string, MLFeatureDescription>& features, const std::string& name,
                             int position) {
    const auto it = features.find(name);
    if (it == features.end()) return std::nullopt;
    const MLFeatureDescription& feature = it->second;
    if (feature.type != MLFeatureType::multiArray || !feature.multiArrayConstraint) return std::nullopt;
    const auto& shape = feature.multiArrayConstraint->shape;
    // With a shape of {1, 80, 1, 3000}, position 1 gives 80, while 4 and -1 give nothing.
    if (position < 0 || static_cast<std::size_t>(position) >= shape.size()) return std::nullopt;
    return shape[static_cast<std::size_t>(position)];
}

}  // namespace

fs::path modelFileURL(const fs::path& folder, const std::string& name) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage") / kPackageModelFile;
    const bool compiledExists = fileExists(compiled);
    const bool packageExists = fileExists(package);
    // The package is chosen only when it alone exists; with both forms or neither, the compiled
    // path is returned.
    return packageExists && !compiledExists ? package : compiled;
}

fs::path searchModelFileURL(const fs::path& folder, const std::string& name, bool searchSubfolders) {
    // Only this branch can return a package; the search below looks for the compiled form alone.
    if (!searchSubfolders) return modelFileURL(folder, name);
    const fs::path direct = folder / (name + ".mlmodelc");
    if (fileExists(direct)) return direct;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    if (error) return direct;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) return direct;
        // Traversal order is unspecified, so among several matches in different subfolders the one
        // returned may vary.
        if (it->path().filename() == name + ".mlmodelc") return it->path();
    }
    return direct;
}

std::optional<fs::path> firstModelFileURL(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    // A listing that fails partway gives nothing, not a choice from an incomplete list.
    if (error || entries.empty()) return std::nullopt;
    // Directory order is unspecified; sorting makes the choice repeatable.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries)
        if (entry.extension() == ".mlmodelc") return entry;
    // A separate second pass lets compiled models win whatever their names: with a.mlpackage and
    // b.mlmodelc, b is returned.
    for (const auto& entry : entries)
        if (entry.extension() == ".mlpackage") return entry / kPackageModelFile;
    return std::nullopt;
}

std::optional<int> inputDimension(const std::shared_ptr<const MLModel>& model, const std::string& name, int position) {
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().inputDescriptionsByName, name, position);
}

std::optional<int> outputDimension(const std::shared_ptr<const MLModel>& model, const std::string& name, int position) {
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().outputDescriptionsByName, name, position);
}

}  // namespace murmelo::ModelUtilities
