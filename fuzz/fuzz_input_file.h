#pragma once

// The fuzzer's input as a file, for the readers that open a path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tandro::fuzz {

// Writes the input over this process's own file for `name` (the same file
// each run, so a long run leaves one file behind) and answers its path.
inline std::filesystem::path writeInputFile(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tandro-fuzz-" + std::string(name) + "-" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
}

}  // namespace tandro::fuzz
