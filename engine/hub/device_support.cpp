/*
 * Turns a DeviceSupport into a JSON object and back, with the JSON type left as a template
 * parameter.
 */
#include "engine/hub/device_support.h"

namespace murmelo {

namespace {

template <typename Json>
void writeJson(Json& json, const DeviceSupport& device) {
    json = Json::object();
    // An absent value leaves the key out instead of writing null.
    if (device.chips) json["chips"] = *device.chips;
    json["identifiers"] = device.identifiers;
    json["models"] = device.models;
}

template <typename Json>
void readJson(const Json& json, DeviceSupport& device) {
    using namespace json_coding;
    // Clearing first keeps a reused device from retaining old chips.
    device.chips.reset();
    if (const Json* chips = optionalMember(json, "chips")) device.chips = asString(*chips, "chips");
    device.identifiers = asStrings(member(json, "identifiers"), "identifiers");
    device.models = member(json, "models").template get<ModelSupport>();
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(DeviceSupport)

}  // namespace murmelo
