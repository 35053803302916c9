#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandro {

// Names of a public checkpoint's files.
inline constexpr const char* kCheckpointConfigFile = "config.json";
inline constexpr const char* kCheckpointWeightsFile = "model.safetensors";
inline constexpr const char* kCheckpointIndexFile = "model.safetensors.index.json";
// The JSON files a model folder keeps beside its models: the network configuration (also the
// tokenizer configuration the engine falls back to when a checkpoint has no
// tokenizer_config.json), the generation settings (alignment heads) and the tokenizer.
inline const std::vector<std::string> kCheckpointFilesKeptInModelFolder{
    "config.json", "generation_config.json", "tokenizer.json", "tokenizer_config.json"};

// The shard files named by a sharded checkpoint's index ("weight_map": tensor name -> file), each
// once, in the order of the tensor names. Throws CheckpointConfigError when the index has no weight map, a
// file name is not a plain name inside the checkpoint folder, or it names no file at all.
std::vector<std::string> shardsOfCheckpointIndex(const nlohmann::json& index);

}  // namespace tandro
