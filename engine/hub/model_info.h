#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ml/ml_compute_units.h"

namespace murmelo {

// Which model folder of a repository is meant and where it is to run.
struct ModelInfo {
    std::optional<std::string> version;
    std::optional<std::string> variant;
    std::string name;
    MLComputeUnits computeUnits = MLComputeUnits::cpuAndNeuralEngine;

    // name, version, variant (those present) joined with "/".
    std::string description() const;
    // "ModelInfo(name: whisper, version: nil, variant: tiny, computeUnit: cpuOnly)".
    std::string debugDescription() const;
    // name/(version or *)/(variant or *)/*
    std::string searchGlob() const;
    // base / name [/ version] [/ variant].
    std::filesystem::path folder(const std::filesystem::path& base) const;
    // The folder holding the `name` component of a model path: walks up from the
    // path until its last component is `name` and answers its parent; nothing
    // when fewer than two components are left.
    std::optional<std::filesystem::path> baseFolder(const std::filesystem::path& modelPath) const;
};

}  // namespace murmelo
