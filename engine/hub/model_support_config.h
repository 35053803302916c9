#pragma once

#include <string>
#include <vector>

#include "engine/hub/device_support.h"
#include "engine/hub/model_support.h"
#include "engine/json_coding.h"

namespace murmelo {

// The model hub the application downloads models from: the public hub, or the address in
// TANDRO_HUB_ENDPOINT (offline mirrors, tests).
std::string defaultHubEndpoint();
// The model-support table's file name in a model repository.
inline constexpr const char* defaultModelSupportFileName = "config.json";

// Which models which devices can run: a model repository's table, optionally merged with the
// built-in one. JSON form: {"name", "version", "device_support": [{"chips"?, "identifiers",
// "models": {"default", "supported"}}]}; reading it merges with the built-in table.
class ModelSupportConfig {
public:
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback = true);

    const std::string& repoName() const { return repoName_; }
    const std::string& repoVersion() const { return repoVersion_; }
    const std::vector<DeviceSupport>& deviceSupports() const { return deviceSupports_; }
    // Every supported model name of any entry, first occurrence order.
    const std::vector<std::string>& knownModels() const { return knownModels_; }
    // Used for unmatched devices: recommends "openai_whisper-base" and supports every known model.
    const DeviceSupport& defaultSupport() const { return defaultSupport_; }

    // The models of the entry whose identifier is the longest prefix of the device identifier;
    // the default support when none matches.
    ModelSupport modelSupport(const std::string& deviceIdentifier) const;

    static ModelSupportConfig fromJson(const nlohmann::json& json);
    static ModelSupportConfig fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

private:
    std::string repoName_;
    std::string repoVersion_;
    std::vector<DeviceSupport> deviceSupports_;
    std::vector<std::string> knownModels_;
    DeviceSupport defaultSupport_;
};

// The built-in table ("murmelo-coreml-fallback", version "0.4"), built once.
ModelSupportConfig fallbackModelSupportConfig();

// Entries of `remote` gain the supported models of the first fallback entry sharing one of
// their identifiers; fallback entries sharing none are appended.
std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                              const std::vector<DeviceSupport>& fallback);

void to_json(nlohmann::json& json, const ModelSupportConfig& config);
void to_json(nlohmann::ordered_json& json, const ModelSupportConfig& config);

}  // namespace murmelo
