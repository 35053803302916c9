// The entries of "voice_profiles.json".
#include "settings/voice_profile.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto array = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (!array.is_array()) return 0;
    for (const auto& entry : array) {
        if (auto profile = tandro::VoiceProfile::fromJson(entry)) profile->toJson().dump();
    }
    return 0;
}
