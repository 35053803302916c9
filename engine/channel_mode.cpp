/*
 * Reads and writes a ChannelMode as an nlohmann JSON object with one key for the kind and a
 * payload under _0, through the to_json and from_json hooks that the library finds by
 * argument-dependent lookup.
 */
#include "engine/channel_mode.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace murmelo {

void to_json(nlohmann::json& json, const ChannelMode& mode) {
    if (mode.kind() == ChannelMode::Kind::specificChannel) {
        json = {{"specificChannel", {{"_0", mode.channel()}}}};
        return;
    }
    nlohmann::json payload = nlohmann::json::object();
    if (mode.channels()) payload["_0"] = *mode.channels();
    json = {{"sumChannels", payload}};
}

void from_json(const nlohmann::json& json, ChannelMode& mode) {
    // The count alone is not enough, since the array [5] also has size 1 but no key to choose a
    // kind by.
    if (!json.is_object() || json.size() != 1) {
        throw std::invalid_argument("Invalid number of keys found, expected one.");
    }
    const auto entry = json.items().begin();
    const std::string key = entry.key();
    const nlohmann::json& payload = entry.value();
    if (key == "specificChannel") {
        mode = ChannelMode::specificChannel(payload.at("_0").get<int>());
    } else if (key == "sumChannels") {
        if (!payload.is_object()) throw std::invalid_argument("sumChannels payload must be an object");
        // The payload is const, and operator[] on a const object requires the key to exist, so
        // contains has to be asked first.
        if (payload.contains("_0") && !payload["_0"].is_null()) {
            mode = ChannelMode::sumChannels(payload["_0"].get<std::vector<int>>());
        } else {
            mode = ChannelMode::sumChannels();
        }
    } else {
        throw std::invalid_argument("Invalid number of keys found, expected one.");
    }
}

}  // namespace murmelo
