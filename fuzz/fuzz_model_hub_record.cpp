// The record a finished model download leaves (".download-records/<pattern>.json"):
// any bytes are refused or name only existing files inside the repository folder.
#include "engine/hub/model_hub_client.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path repo = [] {
        const auto path = fs::temp_directory_path() / ("tandro-fuzz-hub-record-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "encoder");
        std::ofstream(path / "config.json") << "{}";
        std::ofstream(path / "encoder" / "weights.bin") << "w";
        return fs::canonical(path);
    }();
    // A pattern of letters only is its own record name.
    const std::string pattern = "weights";
    const fs::path record = repo / ".download-records" / (pattern + ".json");
    fs::create_directories(record.parent_path());
    std::ofstream(record, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    if (const auto files = murmelo::ModelHubClient::completeFiles(repo, pattern)) {
        for (const auto& file : *files) {
            const fs::path resolved = fs::weakly_canonical(repo / file);
            const auto [end, unused] = std::mismatch(repo.begin(), repo.end(), resolved.begin(), resolved.end());
            (void)unused;
            if (end != repo.end() || !fs::is_regular_file(resolved)) std::abort();
        }
    }
    return 0;
}
