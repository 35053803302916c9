/*
 * Converts one timed word to and from JSON, with the same five keys in both directions.
 */
#include "engine/results/word_timing.h"

namespace murmelo {

namespace {

template <typename Json>
void writeJson(Json& json, const WordTiming& w) {
    json = Json::object();
    json["word"] = w.word;
    json["tokens"] = w.tokens;
    json["start"] = json_coding::number(w.start);
    json["end"] = json_coding::number(w.end);
    json["probability"] = json_coding::number(w.probability);
}

// Overwrites all five fields, so nothing of a reused word's former value remains after a full
// read. An exception partway leaves the fields before it already replaced.
template <typename Json>
void readJson(const Json& json, WordTiming& w) {
    using namespace json_coding;
    w.word = asString(member(json, "word"), "word");
    w.tokens = asInts(member(json, "tokens"), "tokens");
    w.start = asFloat(member(json, "start"), "start");
    w.end = asFloat(member(json, "end"), "end");
    w.probability = asFloat(member(json, "probability"), "probability");
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(WordTiming)

}  // namespace murmelo
