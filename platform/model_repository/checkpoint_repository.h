#pragma once

#include <optional>
#include <string>

namespace tandro {

// The public checkpoint repository a model folder of the local store is made from: the first
// underscore of the folder name becomes the slash between organisation and repository
// ("openai_whisper-small.en" -> "openai/whisper-small.en", "distil-whisper_distil-large-v3" ->
// "distil-whisper/distil-large-v3"). Nothing for a name without an underscore, or one with an
// empty side.
std::optional<std::string> checkpointRepositoryFor(const std::string& engineFolderName);

}  // namespace tandro
