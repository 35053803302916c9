#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tandro {

// The file the model installer writes last into a finished model folder.
inline constexpr const char* kModelFolderCompleteMarker = ".model-complete";

// Whether a model folder can be loaded as it is, without the network: it carries the installer's
// completeness marker recording that its files were verified and its tokenizer parsed (and
// "tokenizer.json" still has the size recorded then), or (a folder placed by hand, without a
// marker) holds MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and TextDecoder.mlmodelc, each
// with its model.json. A marker of an older install, which records no verification, does not
// count: the installer checks such a folder again (see `verifyModelFolderTokenizer`).
bool isCompleteModelFolder(const std::filesystem::path& folder);

// Whether the folder carries a marker at all, verified or not.
bool hasModelFolderMarker(const std::filesystem::path& folder);

// Parses the folder's "tokenizer.json"; answers its size when it parses and, when the folder has
// the model's "config.json", its vocabulary fits the one stated there (no larger, and short of it
// by at most the timestamp tokens); nothing when it is missing or cannot be used.
std::optional<std::uintmax_t> verifyModelFolderTokenizer(const std::filesystem::path& folder);

// Writes the marker of a verified folder (the checkpoint it came from, the tokenizer's size);
// false when it cannot be written.
bool writeModelFolderMarker(const std::filesystem::path& folder, const std::string& checkpoint,
                            const std::string& revision, std::uintmax_t tokenizerBytes);

}  // namespace tandro
