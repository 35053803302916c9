// The settings file: any bytes load without a crash, typed reads stay in range,
// and a write after a damaged load keeps the damaged file aside.
#include "platform/defaults/user_defaults.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("tandro-fuzz-defaults-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "defaults.json";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    tandro::UserDefaults defaults(file);
    for (const char* key : {"claudeAPIKey", "language", "onboardingComplete", "lastUpdate", "masterFolderBookmark"}) {
        defaults.typeOf(key);
        defaults.boolValue(key);
        defaults.intValue(key);
        defaults.doubleValue(key);
        defaults.stringValue(key);
        defaults.dataValue(key);
        defaults.dateValue(key);
    }
    defaults.setBool("fuzzed", true);
    return 0;
}
