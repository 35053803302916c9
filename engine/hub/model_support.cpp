/*
 * Converts a ModelSupport to and from JSON with one template pair serving both document types;
 * `disabled` is left out when writing and emptied when reading, because ModelSupportConfig's
 * constructor computes it.
 */
#include "engine/hub/model_support.h"

namespace murmelo {

namespace {

template <typename Json>
void writeJson(Json& json, const ModelSupport& support) {
    json = Json::object();
    json["default"] = support.defaultModel;
    json["supported"] = support.supported;
}

template <typename Json>
void readJson(const Json& json, ModelSupport& support) {
    using namespace json_coding;
    support.defaultModel = asString(member(json, "default"), "default");
    support.supported = asStrings(member(json, "supported"), "supported");
    support.disabled.clear();
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(ModelSupport)

}  // namespace murmelo
