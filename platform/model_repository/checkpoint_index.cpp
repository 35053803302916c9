/*
 * Turns a shard index into the list of weight files to fetch. Entries are checked one by one, and
 * the first bad one ends the whole call with CheckpointConfigError, so callers get a complete list
 * or none.
 */
#include "platform/model_repository/checkpoint_index.h"

#include <algorithm>
#include <stdexcept>

#include "platform/model_hub/hub_api.h"
#include "platform/model_repository/checkpoint_config_error.h"

namespace tandro {

std::vector<std::string> shardsOfCheckpointIndex(const nlohmann::json& index) {
    const auto map = index.find("weight_map");
    if (!index.is_object() || map == index.end() || !map->is_object()) {
        throw CheckpointConfigError(CheckpointConfigError::Reason::missing, kCheckpointIndexFile, "weight_map",
                                    std::string(kCheckpointIndexFile) + " has no \"weight_map\"");
    }
    std::vector<std::string> shards;
    for (const auto& [tensor, file] : map->items()) {
        // The type is tested first, since get<std::string>() on another JSON type would throw the
        // JSON library's own exception.
        if (!file.is_string() || !isSafeRepositoryPath(file.get<std::string>())) {
            throw CheckpointConfigError(CheckpointConfigError::Reason::wrongType, kCheckpointIndexFile, "weight_map",
                                        std::string(kCheckpointIndexFile) + " names an invalid file for " + tensor);
        }
        const std::string name = file.get<std::string>();
        // Many tensors share a shard: a, b and c mapped to files 1, 2 and 1 give 1, 2.
        if (std::find(shards.begin(), shards.end(), name) == shards.end()) shards.push_back(name);
    }
    // An empty weight map skips the loop and ends here.
    if (shards.empty()) {
        throw CheckpointConfigError(CheckpointConfigError::Reason::missing, kCheckpointIndexFile, "weight_map",
                                    std::string(kCheckpointIndexFile) + " names no weight files");
    }
    return shards;
}

}  // namespace tandro
