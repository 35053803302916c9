/*
 * Turns a model folder's manifest into a ModelManifest and back. load reads a bounded amount of
 * text and hands it to parse, which checks the JSON member by member and fills the struct; toJson
 * and write go the other way. Faults met while reading become MLError, and a stream that fails
 * while writing becomes MLWriteError. parse keeps dimension values as raw JSON, and dimension()
 * checks one only when asked for it, so a bad dimension surfaces at its first use and not at load.
 */
#include "platform/ml/model_manifest.h"

#include "platform/files/bounded_json.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/ml/ml_error.h"

namespace murmelo {

namespace {

// Applied by the file read and again by parse, which can also be called with text that load did
// not read.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Gives the words parse accepts as a feature's type, so that toJson's output can be read back. The
// exception is "invalid", which parse refuses.
const char* featureTypeName(MLFeatureType type) {
    switch (type) {
    case MLFeatureType::int64:
        return "int64";
    case MLFeatureType::double_:
        return "double";
    case MLFeatureType::string:
        return "string";
    case MLFeatureType::multiArray:
        return "multiArray";
    case MLFeatureType::invalid:
        break;
    }
    return "invalid";
}

}  // namespace

MLMultiArrayDataType dataTypeFromName(const std::string& name) {
    // Comparing with dataTypeName keeps the names read equal to the names toJson writes. Case
    // matters: "float32" is refused. A new element type must join this list before a manifest can
    // name it.
    for (auto type : {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float64,
                      MLMultiArrayDataType::Int32, MLMultiArrayDataType::Int8}) {
        if (dataTypeName(type) == name) return type;
    }
    throw MLError("unknown element type \"" + name + "\"");
}

ModelManifest ModelManifest::load(const std::filesystem::path& modelFolder) {
    const auto file = modelFolder / fileName;
    // Read no further than the cap: a file far longer is refused without
    // being held in memory.
    std::string text;
    try {
        text = tandro::readFileUpTo(file, kMaxManifestBytes);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) throw MLError("Model manifest not found at " + file.string());
        throw MLError("Model manifest " + file.string() + " could not be read: " + error.code().message());
    }
    return parse(text, file.string());
}

ModelManifest ModelManifest::parse(const std::string& text, const std::string& nameForErrors) {
    // Throws on every call although it returns void, so the code after a check can rely on what
    // was checked.
    auto fail = [&](const std::string& reason) -> void { throw MLError("Model manifest " + nameForErrors + ": " + reason); };
    nlohmann::json json;
    try {
        // A manifest names a few dimensions and features: one nested deeper
        // or much longer is not one this runtime wrote.
        json = tandro::parseBoundedJson(text, kMaxManifestBytes);
    } catch (const tandro::BoundedJsonError& e) {
        fail(std::string("not read, ") + e.what());
    }
    if (!json.is_object()) fail("not a JSON object");
    ModelManifest manifest;
    // A member of an unexpected type ("optional": "yes") surfaces as the
    // library's type error from the reads below; it is the runtime's error,
    // naming the file, like every other fault of the manifest.
    try {
    if (!json.contains("kind") || !json["kind"].is_string()) fail("\"kind\" is missing");
    manifest.kind = json["kind"].get<std::string>();
    if (json.contains("dimensions")) {
        if (!json["dimensions"].is_object()) fail("\"dimensions\" is not an object");
        for (const auto& [key, value] : json["dimensions"].items()) manifest.dimensions[key] = value;
    }
    // Serves inputs and outputs alike: the key must be present and hold an array, which may be
    // empty. Entries keep their order. Duplicate names are accepted, and input() and output() then
    // find the first.
    auto readFeatures = [&](const char* key, std::vector<MLFeatureDescription>& out) {
        if (!json.contains(key) || !json[key].is_array()) fail(std::string("\"") + key + "\" is missing");
        for (const auto& entry : json[key]) {
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
                fail(std::string("an entry of \"") + key + "\" has no name");
            }
            MLFeatureDescription feature;
            feature.name = entry["name"].get<std::string>();
            // value() falls back only when the key is absent, so the shortest entry is a name and
            // a shape, read as a required Float32 multi-array. A key present with the wrong type
            // throws the library's error, caught at the end.
            const std::string type = entry.value("type", std::string("multiArray"));
            feature.isOptional = entry.value("optional", false);
            if (type == "multiArray") {
                feature.type = MLFeatureType::multiArray;
                if (!entry.contains("shape") || !entry["shape"].is_array()) fail("feature '" + feature.name + "' has no shape");
                MLMultiArrayConstraint constraint;
                for (const auto& d : entry["shape"]) {
                    // The integer test comes first because get would cut 1.5 down to 1. Zero is
                    // allowed; the ceiling of 2^30 (1073741824) keeps the get<int> below within
                    // range.
                    if (!d.is_number_integer() || d.get<long long>() < 0 || d.get<long long>() > (1LL << 30)) {
                        fail("feature '" + feature.name + "' has an invalid shape");
                    }
                    constraint.shape.push_back(d.get<int>());
                }
                // dataTypeFromName knows neither the file nor the feature, so its error is caught
                // and raised again with both.
                try {
                    constraint.dataType = dataTypeFromName(entry.value("dataType", std::string("Float32")));
                } catch (const MLError& e) {
                    fail("feature '" + feature.name + "': " + e.what());
                }
                feature.multiArrayConstraint = constraint;
            } else if (type == "int64") {
                feature.type = MLFeatureType::int64;
            } else if (type == "double") {
                feature.type = MLFeatureType::double_;
            } else if (type == "string") {
                feature.type = MLFeatureType::string;
            } else {
                fail("feature '" + feature.name + "' has unknown type \"" + type + "\"");
            }
            out.push_back(std::move(feature));
        }
    };
    readFeatures("inputs", manifest.inputs);
    readFeatures("outputs", manifest.outputs);
    // Optional at this point: the name stays empty when absent, and ModelProgram::create refuses
    // the kinds that cannot do without it.
    if (json.contains("weights")) {
        if (!json["weights"].is_string()) fail("\"weights\" is not a file name");
        manifest.weights = json["weights"].get<std::string>();
        // The name is later joined to the model folder, so "sub/w.bin" and ".." are refused while
        // "w.bin" passes.
        if (manifest.weights.find('/') != std::string::npos || manifest.weights == ".." || manifest.weights == ".") {
            fail("\"weights\" must name a file inside the model folder");
        }
    }
    // Metadata that is not an object is skipped without an error, unlike the members above.
    if (json.contains("metadata") && json["metadata"].is_object()) {
        for (const auto& [key, value] : json["metadata"].items()) {
            // Other values are kept as their JSON text, so 3 becomes "3" and is written back as a
            // string.
            manifest.metadata[key] = value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("a member has the wrong type (") + e.what() + ")");
    }
    return manifest;
}

nlohmann::json ModelManifest::toJson() const {
    nlohmann::json json;
    json["kind"] = kind;
    json["dimensions"] = nlohmann::json::object();
    for (const auto& [key, value] : dimensions) json["dimensions"][key] = value;
    // The feature lists are written even when empty, since parse demands both keys. What parse can
    // fill in by itself, such as a false "optional", is left out.
    auto writeFeatures = [](const std::vector<MLFeatureDescription>& features) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& f : features) {
            nlohmann::json entry{{"name", f.name}, {"type", featureTypeName(f.type)}};
            if (f.isOptional) entry["optional"] = true;
            if (f.multiArrayConstraint) {
                entry["dataType"] = std::string(dataTypeName(f.multiArrayConstraint->dataType));
                entry["shape"] = f.multiArrayConstraint->shape;
            }
            list.push_back(entry);
        }
        return list;
    };
    json["inputs"] = writeFeatures(inputs);
    json["outputs"] = writeFeatures(outputs);
    if (!weights.empty()) json["weights"] = weights;
    if (!metadata.empty()) json["metadata"] = metadata;
    return json;
}

void ModelManifest::write(const std::filesystem::path& modelFolder) const {
    std::filesystem::create_directories(modelFolder);
    std::ofstream out(modelFolder / fileName, std::ios::trunc);
    out << toJson().dump(2) << "\n";
    // Closed before it is checked: a full disk may refuse the bytes only when they leave the buffer.
    out.close();
    if (!out) {
        // EIO stands in when errno is 0, as a code of 0 would read as success.
        throw MLWriteError("Could not write model manifest to " + (modelFolder / fileName).string(),
                           std::error_code(errno ? errno : EIO, std::generic_category()));
    }
}

int ModelManifest::dimension(const std::string& key) const {
    const auto it = dimensions.find(key);
    if (it == dimensions.end()) throw MLError("Model manifest: dimension \"" + key + "\" is missing");
    // Stricter than a shape entry: zero is refused, leaving 1 to 2^30, which fits an int. A value
    // written as 384.0 is refused too, because the library stores it as a floating-point number.
    if (!it->second.is_number_integer() || it->second.get<long long>() <= 0 || it->second.get<long long>() > (1LL << 30)) {
        throw MLError("Model manifest: dimension \"" + key + "\" must be a positive integer");
    }
    return it->second.get<int>();
}

// The pointer leads into the inputs vector, so it holds only while this manifest lives and that
// vector is unchanged. Callers must expect null for an undeclared name.
const MLFeatureDescription* ModelManifest::input(const std::string& name) const {
    for (const auto& f : inputs)
        if (f.name == name) return &f;
    return nullptr;
}

const MLFeatureDescription* ModelManifest::output(const std::string& name) const {
    for (const auto& f : outputs)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace murmelo
