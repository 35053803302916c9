// The entries of "voice_profiles.json".
#include "platform/files/bounded_json.h"
#include "settings/voice_profile.h"
#include "settings/voice_profile_store.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Parsed as the store parses its file: within its size cap and the nesting limit.
    const auto array = tandro::parseBoundedJsonOrDiscarded(
        std::string_view(reinterpret_cast<const char*>(data), size), tandro::VoiceProfileStore::kMaxFileBytes);
    if (!array.is_array()) return 0;
    for (const auto& entry : array) {
        if (auto profile = tandro::VoiceProfile::fromJson(entry)) profile->toJson().dump();
    }
    return 0;
}
