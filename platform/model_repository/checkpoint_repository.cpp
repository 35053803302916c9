/*
 * Turns a store folder name into a checkpoint repository name by replacing only the first
 * underscore, so later ones survive: "a_b_c" gives "a/b_c".
 */
#include "platform/model_repository/checkpoint_repository.h"

namespace tandro {

std::optional<std::string> checkpointRepositoryFor(const std::string& engineFolderName) {
    const auto underscore = engineFolderName.find('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 == engineFolderName.size()) {
        return std::nullopt;
    }
    std::string repository = engineFolderName;
    repository[underscore] = '/';
    return repository;
}

}  // namespace tandro
