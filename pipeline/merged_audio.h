#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandro {

// What merging a recording's chunks into its audio file gave.
struct MergedAudio {
    // A chunk whose audio is not (or not all) in the audio file.
    struct KeptChunk {
        std::filesystem::path chunk;
        // Where it is kept: its kept-aside name, or its own name when it could not be moved aside.
        std::filesystem::path keptAs;
        std::string reason;  // why its audio is missing, in words for the user
    };

    std::vector<KeptChunk> kept;
    // The length of the audio file, when the chunks were joined into it (a
    // single chunk moved as it is is not measured).
    std::optional<double> seconds;
};

}  // namespace tandro
