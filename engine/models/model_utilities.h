#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ml/ml_model.h"

namespace murmelo {

// Where model files lie in a folder, and the declared geometry of a model.
// Nothing here fails: missing files and features give the fallback or nothing.
namespace ModelUtilities {

// <folder>/<name>.mlmodelc, unless only the packaged form
// <folder>/<name>.mlpackage/Data/com.apple.CoreML/model.mlmodel exists.
std::filesystem::path modelFileURL(const std::filesystem::path& folder, const std::string& name);
// With searchSubfolders, the first <name>.mlmodelc anywhere below the folder
// when there is none directly in it.
std::filesystem::path searchModelFileURL(const std::filesystem::path& folder, const std::string& name,
                                         bool searchSubfolders);
// The first compiled model of the folder (entries in name order), else the
// first package's model file, else nothing.
std::optional<std::filesystem::path> firstModelFileURL(const std::filesystem::path& folder);
// Entry `position` of the declared shape of a multi-array input or output;
// nothing for no model, an unknown name, another feature type or a position
// outside the shape.
std::optional<int> inputDimension(const std::shared_ptr<const MLModel>& model, const std::string& name, int position);
std::optional<int> outputDimension(const std::shared_ptr<const MLModel>& model, const std::string& name, int position);

}  // namespace ModelUtilities

}  // namespace murmelo
