/*
 * Builds a complete set of decoding options from partly filled arguments, and turns such a set
 * into JSON and back. The constructor settles the members whose omitted value needs a rule, so the
 * finished object holds plain values there. writeJson and readJson mirror each other key by key:
 * what one leaves out when absent, the other must read back as absent, and what one always writes,
 * the other may demand. A new field therefore needs a place in the constructor and in both
 * functions.
 */
#include "engine/decoding/decoding_options.h"

#include "engine/json_coding.h"

namespace murmelo {

// Members are initialised in the order the class declares them, whatever order is written here, so
// both lists are kept alike. An explicit value wins over the derived one: with usePrefillPrompt
// false and detectLanguage unset the result is true, while an explicit false stays false.
DecodingOptions::DecodingOptions(const Arguments& a)
    : verbose(a.verbose),
      task(a.task),
      language(a.language),
      temperature(a.temperature),
      temperatureIncrementOnFallback(a.temperatureIncrementOnFallback),
      temperatureFallbackCount(a.temperatureFallbackCount),
      sampleLength(a.sampleLength),
      topK(a.topK),
      usePrefillPrompt(a.usePrefillPrompt),
      usePrefillCache(a.usePrefillCache),
      detectLanguage(a.detectLanguage.value_or(!a.usePrefillPrompt)),
      skipSpecialTokens(a.skipSpecialTokens),
      withoutTimestamps(a.withoutTimestamps),
      wordTimestamps(a.wordTimestamps),
      maxInitialTimestamp(a.maxInitialTimestamp),
      maxWindowSeek(a.maxWindowSeek),
      clipTimestamps(a.clipTimestamps),
      windowClipTime(a.windowClipTime),
      promptTokens(a.promptTokens),
      prefixTokens(a.prefixTokens),
      suppressBlank(a.suppressBlank),
      supressTokens(a.supressTokens.value_or(std::vector<int>{})),
      compressionRatioThreshold(a.compressionRatioThreshold),
      logProbThreshold(a.logProbThreshold),
      firstTokenLogProbThreshold(a.firstTokenLogProbThreshold),
      noSpeechThreshold(a.noSpeechThreshold),
      concurrentWorkerCount(a.concurrentWorkerCount.value_or(16)),
      chunkingStrategy(a.chunkingStrategy) {}

namespace {

template <typename Json>
void writeJson(Json& out, const DecodingOptions& o) {
    using json_coding::number;
    // Starting from a fresh object drops whatever the caller's value held, so a key missing below
    // really means an absent field.
    out = Json::object();
    out["verbose"] = o.verbose;
    out["task"] = o.task;
    if (o.language) out["language"] = *o.language;
    out["temperature"] = number(o.temperature);
    out["temperatureIncrementOnFallback"] = number(o.temperatureIncrementOnFallback);
    out["temperatureFallbackCount"] = o.temperatureFallbackCount;
    out["sampleLength"] = o.sampleLength;
    out["topK"] = o.topK;
    out["usePrefillPrompt"] = o.usePrefillPrompt;
    out["usePrefillCache"] = o.usePrefillCache;
    out["detectLanguage"] = o.detectLanguage;
    out["skipSpecialTokens"] = o.skipSpecialTokens;
    out["withoutTimestamps"] = o.withoutTimestamps;
    out["wordTimestamps"] = o.wordTimestamps;
    if (o.maxInitialTimestamp) out["maxInitialTimestamp"] = number(*o.maxInitialTimestamp);
    if (o.maxWindowSeek) out["maxWindowSeek"] = *o.maxWindowSeek;
    out["clipTimestamps"] = json_coding::numbers(o.clipTimestamps);
    out["windowClipTime"] = number(o.windowClipTime);
    // A present but empty list is written as [], which keeps it distinct from an absent one.
    if (o.promptTokens) out["promptTokens"] = *o.promptTokens;
    if (o.prefixTokens) out["prefixTokens"] = *o.prefixTokens;
    out["suppressBlank"] = o.suppressBlank;
    // Written even when empty, because readJson treats this key as required.
    out["supressTokens"] = o.supressTokens;
    if (o.compressionRatioThreshold) out["compressionRatioThreshold"] = number(*o.compressionRatioThreshold);
    if (o.logProbThreshold) out["logProbThreshold"] = number(*o.logProbThreshold);
    if (o.firstTokenLogProbThreshold) out["firstTokenLogProbThreshold"] = number(*o.firstTokenLogProbThreshold);
    if (o.noSpeechThreshold) out["noSpeechThreshold"] = number(*o.noSpeechThreshold);
    out["concurrentWorkerCount"] = o.concurrentWorkerCount;
    if (o.chunkingStrategy) out["chunkingStrategy"] = *o.chunkingStrategy;
}

template <typename Json>
void readJson(const Json& json, DecodingOptions& o) {
    using namespace json_coding;
    auto boolean = [&](const char* key) { return asBool(member(json, key), key); };
    auto integer = [&](const char* key) { return asInt(member(json, key), key); };
    auto real = [&](const char* key) { return asFloat(member(json, key), key); };
    auto optionalReal = [&](const char* key) -> std::optional<float> {
        if (const Json* value = optionalMember(json, key)) return asFloat(*value, key);
        return std::nullopt;
    };
    auto optionalInts = [&](const char* key) -> std::optional<std::vector<int>> {
        if (const Json* value = optionalMember(json, key)) return asInts(*value, key);
        return std::nullopt;
    };
    // Everything is read into a local object and moved to the caller's only at the end, so an
    // exception halfway leaves the caller's options unchanged.
    DecodingOptions r;
    r.verbose = boolean("verbose");
    // The template keyword is needed because the type of the JSON value depends on the Json
    // parameter.
    r.task = member(json, "task").template get<DecodingTask>();
    // The reset makes a missing key mean absent, whatever default the local object was built with.
    r.language.reset();
    if (const Json* value = optionalMember(json, "language")) r.language = asString(*value, "language");
    r.temperature = real("temperature");
    r.temperatureIncrementOnFallback = real("temperatureIncrementOnFallback");
    r.temperatureFallbackCount = integer("temperatureFallbackCount");
    r.sampleLength = integer("sampleLength");
    r.topK = integer("topK");
    r.usePrefillPrompt = boolean("usePrefillPrompt");
    r.usePrefillCache = boolean("usePrefillCache");
    // Taken as stored and not derived again from usePrefillPrompt, so a combination that was set
    // explicitly survives a round trip.
    r.detectLanguage = boolean("detectLanguage");
    r.skipSpecialTokens = boolean("skipSpecialTokens");
    r.withoutTimestamps = boolean("withoutTimestamps");
    r.wordTimestamps = boolean("wordTimestamps");
    r.maxInitialTimestamp = optionalReal("maxInitialTimestamp");
    r.maxWindowSeek.reset();
    if (const Json* value = optionalMember(json, "maxWindowSeek")) r.maxWindowSeek = asInt(*value, "maxWindowSeek");
    r.clipTimestamps = asFloats(member(json, "clipTimestamps"), "clipTimestamps");
    r.windowClipTime = real("windowClipTime");
    r.promptTokens = optionalInts("promptTokens");
    r.prefixTokens = optionalInts("prefixTokens");
    r.suppressBlank = boolean("suppressBlank");
    r.supressTokens = asInts(member(json, "supressTokens"), "supressTokens");
    // The local object starts with thresholds such as 2.4 and -1.0 here. Assigning the optional
    // even when it is empty clears them, so a threshold that was switched off does not come back
    // as its default.
    r.compressionRatioThreshold = optionalReal("compressionRatioThreshold");
    r.logProbThreshold = optionalReal("logProbThreshold");
    r.firstTokenLogProbThreshold = optionalReal("firstTokenLogProbThreshold");
    r.noSpeechThreshold = optionalReal("noSpeechThreshold");
    r.concurrentWorkerCount = integer("concurrentWorkerCount");
    r.chunkingStrategy.reset();
    if (const Json* value = optionalMember(json, "chunkingStrategy")) r.chunkingStrategy = value->template get<ChunkingStrategy>();
    o = std::move(r);
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(DecodingOptions)

}  // namespace murmelo
