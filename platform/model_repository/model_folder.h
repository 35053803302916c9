#pragma once

#include <filesystem>

namespace tandro {

// The file the model installer writes last into a finished model folder.
inline constexpr const char* kModelFolderCompleteMarker = ".model-complete";

// Whether a model folder can be loaded as it is: it carries the installer's completeness marker,
// or (a folder placed by hand) holds MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and
// TextDecoder.mlmodelc, each with its model.json.
bool isCompleteModelFolder(const std::filesystem::path& folder);

}  // namespace tandro
