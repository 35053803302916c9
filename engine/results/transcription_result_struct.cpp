/*
 * Converts a plain result value to and from JSON with one writer and one reader template, generic
 * over the JSON type. Segments and timings are handed to the conversions of their own types.
 */
#include "engine/results/transcription_result_struct.h"

namespace murmelo {

namespace {

template <typename Json>
void writeJson(Json& json, const TranscriptionResultStruct& r) {
    json = Json::object();
    json["text"] = r.text;
    Json segments = Json::array();
    for (const auto& segment : r.segments) segments.push_back(segment);
    json["segments"] = segments;
    json["language"] = r.language;
    json["timings"] = r.timings;
    if (r.seekTime) json["seekTime"] = json_coding::number(*r.seekTime);
}

template <typename Json>
void readJson(const Json& json, TranscriptionResultStruct& r) {
    using namespace json_coding;
    // Fields gather in a local value that is moved into r last, so a conversion that throws
    // partway leaves r as it was.
    TranscriptionResultStruct result;
    result.text = asString(member(json, "text"), "text");
    const auto& segments = member(json, "segments");
    if (!segments.is_array()) typeMismatch(segments, "type must be array for \"segments\"");
    for (const auto& segment : segments) result.segments.push_back(segment.template get<TranscriptionSegment>());
    result.language = asString(member(json, "language"), "language");
    result.timings = member(json, "timings").template get<TranscriptionTimings>();
    // Without the key the optional keeps the empty state of the fresh local.
    if (const Json* seek = optionalMember(json, "seekTime")) result.seekTime = asFloat(*seek, "seekTime");
    r = std::move(result);
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(TranscriptionResultStruct)

}  // namespace murmelo
