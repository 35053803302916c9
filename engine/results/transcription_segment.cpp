/*
 * Converts one segment to and from JSON, passing its words on to the conversion of WordTiming. The
 * reader assigns straight into the target, so it has to clear what an earlier value may have left
 * there.
 */
#include "engine/results/transcription_segment.h"

namespace murmelo {

namespace {

template <typename Json>
void writeJson(Json& json, const TranscriptionSegment& s) {
    using json_coding::number;
    json = Json::object();
    json["id"] = s.id;
    json["seek"] = s.seek;
    json["start"] = number(s.start);
    json["end"] = number(s.end);
    json["text"] = s.text;
    json["tokens"] = s.tokens;
    // Starting from an explicit array makes an empty list come out as [], where a default JSON
    // value would be null.
    Json logProbs = Json::array();
    for (const auto& map : s.tokenLogProbs) logProbs.push_back(json_coding::tokenMap<Json>(map));
    json["tokenLogProbs"] = logProbs;
    json["temperature"] = number(s.temperature);
    json["avgLogprob"] = number(s.avgLogprob);
    json["compressionRatio"] = number(s.compressionRatio);
    json["noSpeechProb"] = number(s.noSpeechProb);
    // An engaged but empty list is written as [] and only nullopt drops the key, so the two stay
    // distinct after a round trip.
    if (s.words) {
        Json words = Json::array();
        for (const auto& word : *s.words) words.push_back(word);
        json["words"] = words;
    }
}

template <typename Json>
void readJson(const Json& json, TranscriptionSegment& s) {
    using namespace json_coding;
    s.id = asInt(member(json, "id"), "id");
    s.seek = asInt(member(json, "seek"), "seek");
    s.start = asFloat(member(json, "start"), "start");
    s.end = asFloat(member(json, "end"), "end");
    s.text = asString(member(json, "text"), "text");
    s.tokens = asInts(member(json, "tokens"), "tokens");
    const auto& logProbs = member(json, "tokenLogProbs");
    if (!logProbs.is_array()) typeMismatch(logProbs, "type must be array for \"tokenLogProbs\"");
    // The loop below appends, so a reused segment would otherwise keep its old maps in front of
    // the new ones.
    s.tokenLogProbs.clear();
    for (const auto& map : logProbs) s.tokenLogProbs.push_back(asTokenMap(map, "tokenLogProbs"));
    s.temperature = asFloat(member(json, "temperature"), "temperature");
    s.avgLogprob = asFloat(member(json, "avgLogprob"), "avgLogprob");
    s.compressionRatio = asFloat(member(json, "compressionRatio"), "compressionRatio");
    s.noSpeechProb = asFloat(member(json, "noSpeechProb"), "noSpeechProb");
    // A segment that held words before must end with nullopt when the JSON has none.
    s.words.reset();
    if (const Json* words = optionalMember(json, "words")) {
        if (!words->is_array()) typeMismatch(*words, "type must be array for \"words\"");
        // The list is built aside, so s.words becomes engaged only after each word has converted.
        std::vector<WordTiming> list;
        for (const auto& word : *words) list.push_back(word.template get<WordTiming>());
        s.words = std::move(list);
    }
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(TranscriptionSegment)

}  // namespace murmelo
