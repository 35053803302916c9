#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandro {

// One file of a repository as the hub lists it: its repository-relative name, its size when the
// listing gives one, the SHA-256 of its content (lowercase hex) when the hub keeps the file in its
// large-file store and therefore lists the sum, and its git blob id (lowercase hex SHA-1 of
// "blob <size>\0" + content) when the listing gives one.
struct HubFile {
    std::string name;
    std::optional<std::int64_t> size;
    std::optional<std::string> sha256;
    std::optional<std::string> gitBlobId = std::nullopt;
    // Why the listing's size or sums of the file could not be read, when they could not: such a
    // file is refused when it is to be fetched (HubApi::requireCheckable), the others are not.
    std::optional<std::string> unreadable = std::nullopt;
};

}  // namespace tandro
