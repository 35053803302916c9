/*
 * Converts a decoding task to its name and to and from JSON, where the name is the single key of
 * an object; writing takes the key from toString while reading spells both names out, so the two
 * must agree.
 */
#include "engine/decoding/decoding_task.h"

#include <stdexcept>

namespace murmelo {

std::string toString(DecodingTask task) { return task == DecodingTask::translate ? "translate" : "transcribe"; }

namespace {

template <typename Json>
void writeJson(Json& json, const DecodingTask& task) {
    json = Json::object();
    json[toString(task)] = Json::object();
}

template <typename Json>
void readJson(const Json& json, DecodingTask& task) {
    if (!json.is_object()) json_coding::typeMismatch(json, "type must be object for a decoding task");
    const bool transcribe = json.contains("transcribe");
    const bool translate = json.contains("translate");
    // Equal flags mean that neither name or both were found: {"other":{}} gives false and false,
    // an object with both names true and true.
    if (transcribe == translate) throw std::invalid_argument("Invalid number of keys found, expected one.");
    const auto& payload = json.at(transcribe ? "transcribe" : "translate");
    if (!payload.is_object()) json_coding::typeMismatch(payload, "type must be object for a decoding task case");
    task = transcribe ? DecodingTask::transcribe : DecodingTask::translate;
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(DecodingTask)

}  // namespace murmelo
