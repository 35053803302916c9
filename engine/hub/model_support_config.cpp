/*
 * Builds the table that tells which models a device can run, and answers lookups in it. JSON
 * passed to fromJson reaches the constructor with the fallback enabled, and rows of the built-in
 * table are merged in when the repository names fit. The constructor then derives the known
 * models, the default support and each row's disabled models, in that order, so a lookup just
 * picks a row and copies its models. The built-in table goes through the same constructor with
 * merging switched off.
 */
#include "engine/hub/model_support_config.h"

#include <unordered_set>

#include "engine/support/logging.h"
#include "engine/support/utilities.h"
#include "platform/model_hub/hub_api.h"

namespace murmelo {

namespace {

// The order of the arguments shows in the result: names from `first` lead, and those from `second`
// follow.
std::vector<std::string> concatenated(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<std::string> all = first;
    all.insert(all.end(), second.begin(), second.end());
    return removingDuplicates(all);
}

template <typename Json>
ModelSupportConfig readConfig(const Json& json) {
    using namespace json_coding;
    const std::string name = asString(member(json, "name"), "name");
    const std::string version = asString(member(json, "version"), "version");
    const auto& devices = member(json, "device_support");
    // A JSON object can be iterated too, yielding its values, so the array type has to be checked
    // before the loop.
    if (!devices.is_array()) typeMismatch(devices, "type must be array for \"device_support\"");
    std::vector<DeviceSupport> supports;
    for (const auto& device : devices) supports.push_back(device.template get<DeviceSupport>());
    // Passing true lets the constructor merge the built-in rows, so a config that is read and
    // written again can hold more rows and models than its source.
    return ModelSupportConfig(name, version, std::move(supports), true);
}

template <typename Json>
Json writeConfig(const ModelSupportConfig& config) {
    Json json = Json::object();
    json["name"] = config.repoName();
    json["version"] = config.repoVersion();
    // Starting from an explicit array makes a table without rows come out as [] rather than null.
    Json devices = Json::array();
    for (const auto& device : config.deviceSupports()) devices.push_back(device);
    json["device_support"] = devices;
    return json;
}

// Shared by the A16/A17 Pro/A18 and A15 rows of the built-in table, so an edit here changes both.
const std::vector<std::string>& mediumSupported() {
    static const std::vector<std::string> names{
        "openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
        "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2_949MB",
        "openai_whisper-large-v2_turbo_955MB", "openai_whisper-large-v3_947MB", "openai_whisper-large-v3_turbo_954MB",
        "distil-whisper_distil-large-v3_594MB", "distil-whisper_distil-large-v3_turbo_600MB",
        "openai_whisper-large-v3-v20240930_626MB", "openai_whisper-large-v3-v20240930_turbo_632MB"};
    return names;
}

ModelSupportConfig buildFallback() {
    // Identifiers are prefixes, and a short one may cover devices of another row. "iPad13,1" in
    // the A14 row is also a prefix of "iPad13,16", which is why the M1 row lists "iPad13,16" in
    // full: the longer identifier wins in modelSupport. Keep such longer entries when editing a
    // row.
    std::vector<DeviceSupport> devices{
        {"A12, A13, S9, S10",
         {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
         {"openai_whisper-tiny",
          {"openai_whisper-base", "openai_whisper-base.en", "openai_whisper-tiny", "openai_whisper-tiny.en"},
          {}}},
        {"A16, A17 Pro, A18",
         {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
         {"openai_whisper-base", mediumSupported(), {}}},
        {"M1",
         {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4", "MacBookAir10,1",
          "Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7", "iPad13,8",
          "iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
         {"openai_whisper-large-v3-v20240930_626MB",
          {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
           "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2", "openai_whisper-large-v2_949MB",
           "openai_whisper-large-v3", "openai_whisper-large-v3_947MB", "distil-whisper_distil-large-v3",
           "distil-whisper_distil-large-v3_594MB", "openai_whisper-large-v3-v20240930_626MB"},
          {}}},
        {"M2, M3, M4",
         {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9", "iPad14,10",
          "iPad14,11", "iPad15", "iPad16"},
         {"openai_whisper-large-v3-v20240930",
          {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
           "openai_whisper-small", "openai_whisper-small.en", "openai_whisper-large-v2", "openai_whisper-large-v2_949MB",
           "openai_whisper-large-v2_turbo", "openai_whisper-large-v2_turbo_955MB", "openai_whisper-large-v3",
           "openai_whisper-large-v3_947MB", "openai_whisper-large-v3_turbo", "openai_whisper-large-v3_turbo_954MB",
           "distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB", "distil-whisper_distil-large-v3_turbo",
           "distil-whisper_distil-large-v3_turbo_600MB", "openai_whisper-large-v3-v20240930",
           "openai_whisper-large-v3-v20240930_turbo", "openai_whisper-large-v3-v20240930_626MB",
           "openai_whisper-large-v3-v20240930_turbo_632MB"},
          {}}},
        {"A14",
         {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"},
         {"openai_whisper-base",
          {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
           "openai_whisper-small", "openai_whisper-small.en"},
          {}}},
        {"A15", {"iPhone14", "iPad14,1", "iPad14,2"}, {"openai_whisper-base", mediumSupported(), {}}},
    };
    // The last argument must stay false. With true the constructor could call
    // fallbackModelSupportConfig while its static table is still being initialised by this very
    // function.
    return ModelSupportConfig("murmelo-coreml-fallback", "0.4", std::move(devices), false);
}

}  // namespace

// Remote rows come first in their own order and keep their chips, identifiers and default model;
// only the supported list grows. Identifiers are compared for equality here, unlike the prefix
// test of modelSupport, so "iPhone15" and "iPhone15,2" do not count as shared.
std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                              const std::vector<DeviceSupport>& fallback) {
    // Collected over all remote rows, so the last loop leaves out a fallback row that shares an
    // identifier with any of them, even if a different fallback row was picked as the match.
    std::unordered_set<std::string> remoteIdentifiers;
    for (const auto& device : remote) remoteIdentifiers.insert(device.identifiers.begin(), device.identifiers.end());
    std::vector<DeviceSupport> merged;
    for (const auto& device : remote) {
        const DeviceSupport* match = nullptr;
        for (const auto& candidate : fallback) {
            for (const auto& identifier : candidate.identifiers) {
                if (std::find(device.identifiers.begin(), device.identifiers.end(), identifier) != device.identifiers.end()) {
                    match = &candidate;
                    break;
                }
            }
            // The inner break ends just the identifier loop; this one ends the search, so the
            // earliest fallback row sharing an identifier is the match.
            if (match) break;
        }
        DeviceSupport entry = device;
        if (match) {
            entry.models.supported = concatenated(device.models.supported, match->models.supported);
            // A list computed for the old supported models would be out of date now; the
            // constructor fills it again.
            entry.models.disabled.clear();
        }
        merged.push_back(std::move(entry));
    }
    for (const auto& candidate : fallback) {
        const bool shared = std::any_of(candidate.identifiers.begin(), candidate.identifiers.end(),
                                        [&](const std::string& id) { return remoteIdentifiers.count(id) > 0; });
        if (!shared) merged.push_back(candidate);
    }
    return merged;
}

// The steps depend on their order: merging must finish before the known models are gathered, and
// those must be complete before the default support and the disabled lists are derived from them.
ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports, bool includeFallback)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)), deviceSupports_(std::move(deviceSupports)) {
    if (includeFallback) {
        const ModelSupportConfig fallback = fallbackModelSupportConfig();
        // The built-in name has to contain this repository's name, not the reverse:
        // "murmelo-coreml" is found in "murmelo-coreml-fallback" and gets merged, while
        // "murmelo-coreml-fallback-2" is not found and keeps its own rows alone.
        if (fallback.repoName().find(repoName_) != std::string::npos) {
            deviceSupports_ = mergeDeviceSupport(deviceSupports_, fallback.deviceSupports());
        }
    }
    std::vector<std::string> all;
    for (const auto& device : deviceSupports_) all.insert(all.end(), device.models.supported.begin(), device.models.supported.end());
    knownModels_ = removingDuplicates(all);
    defaultSupport_ = DeviceSupport{std::nullopt, {}, ModelSupport{"openai_whisper-base", knownModels_, {}}};
    // Each row's disabled list is the known models minus its supported ones, in known order;
    // whatever the caller had put there is dropped. With tiny, base and small known, a row
    // supporting just base gets tiny and small.
    for (auto& device : deviceSupports_) {
        const std::unordered_set<std::string> supported(device.models.supported.begin(), device.models.supported.end());
        device.models.disabled.clear();
        for (const auto& name : knownModels_) {
            if (!supported.count(name)) device.models.disabled.push_back(name);
        }
    }
}

// Scans every identifier of every row instead of stopping at the first hit, since a later row may
// hold a longer prefix. For "iPad13,16" the M1 row's identifier of the same text (9 characters)
// beats the A14 row's "iPad13,1" (8).
ModelSupport ModelSupportConfig::modelSupport(const std::string& deviceIdentifier) const {
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& device : deviceSupports_) {
        for (const auto& identifier : device.identifiers) {
            // rfind with position 0 can match only at the start, which makes it a prefix test. The
            // comparison of lengths is strict, so of two equally long matches the earlier row
            // stays.
            if (deviceIdentifier.rfind(identifier, 0) == 0 && (best == nullptr || identifier.size() > bestLength)) {
                best = &device;
                bestLength = identifier.size();
            }
        }
    }
    if (best) {
        Logging::debug("Matched " + deviceIdentifier + " to devices: " + log_text::describe(best->identifiers));
        return best->models;
    }
    Logging::info("No device support found for " + deviceIdentifier + ", using default");
    return defaultSupport_.models;
}

ModelSupportConfig ModelSupportConfig::fromJson(const nlohmann::json& json) { return readConfig(json); }
ModelSupportConfig ModelSupportConfig::fromJson(const nlohmann::ordered_json& json) { return readConfig(json); }
nlohmann::ordered_json ModelSupportConfig::toJson() const { return writeConfig<nlohmann::ordered_json>(*this); }

void to_json(nlohmann::json& json, const ModelSupportConfig& config) { json = writeConfig<nlohmann::json>(config); }
void to_json(nlohmann::ordered_json& json, const ModelSupportConfig& config) {
    json = writeConfig<nlohmann::ordered_json>(config);
}

std::string defaultHubEndpoint() { return tandro::HubApi::defaultEndpoint(); }

ModelSupportConfig fallbackModelSupportConfig() {
    // Initialised on the first call, and the language makes concurrent first calls wait for it.
    // Callers receive a copy, so their changes do not reach the shared table.
    static const ModelSupportConfig table = buildFallback();
    return table;
}

}  // namespace murmelo
