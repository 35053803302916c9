#pragma once

#include <optional>
#include <string>

namespace murmelo {

// Where and how the model downloader finds models.
struct ModelDownloadConfig {
    // Folder under which the hub client keeps its local repository copies.
    std::optional<std::string> downloadBase;
    // Repository on the hub, owner/name.
    std::string modelRepo;
    std::optional<std::string> modelToken;
    // Folder of locally provided models.
    std::optional<std::string> modelFolder;
    bool useBackgroundSession;
    std::string endpoint;
    std::string revision;
};

}  // namespace murmelo
