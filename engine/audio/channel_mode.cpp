/*
 * Converts a ChannelMode to and from a JSON object whose single key names the kind and whose
 * payload holds the value under _0. Both directions are templates over the JSON type. Reading
 * assigns the mode only after its payload has been accepted, so input rejected here leaves the
 * caller's mode as it was.
 */
#include "engine/audio/channel_mode.h"

#include <stdexcept>

namespace murmelo {

namespace {

template <typename Json>
void writeJson(Json& json, const ChannelMode& mode) {
    if (mode.kind() == ChannelMode::Kind::specificChannel) {
        json = Json::object();
        json["specificChannel"]["_0"] = mode.channel();
        return;
    }
    // An absent list is left out of the payload while an empty one is still written, so the two,
    // which compare unequal, stay distinct in the JSON.
    Json payload = Json::object();
    if (mode.channels()) payload["_0"] = *mode.channels();
    json = Json::object();
    json["sumChannels"] = payload;
}

template <typename Json>
void readJson(const Json& json, ChannelMode& mode) {
    if (!json.is_object() || json.size() != 1) {
        throw std::invalid_argument("Invalid number of keys found, expected one.");
    }
    const auto entry = json.items().begin();
    const std::string key = entry.key();
    const Json& payload = entry.value();
    if (key == "specificChannel") {
        mode = ChannelMode::specificChannel(json_coding::asInt(json_coding::member(payload, "_0"), "_0"));
    } else if (key == "sumChannels") {
        if (!payload.is_object()) throw std::invalid_argument("sumChannels payload must be an object");
        if (payload.contains("_0") && !payload.at("_0").is_null()) {
            mode = ChannelMode::sumChannels(json_coding::asInts(payload.at("_0"), "_0"));
        } else {
            mode = ChannelMode::sumChannels();
        }
    } else {
        throw std::invalid_argument("Invalid number of keys found, expected one.");
    }
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(ChannelMode)

}  // namespace murmelo
