/*
 * Fixes the default decoding options, the rules their initializer applies, and the JSON form of
 * the options, the task and the chunking strategy. The tests share no state, so they can run in
 * any order. The JSON checks go both ways: a value is written to JSON, then that JSON, whole or
 * with a key removed, renamed or given another value, is read back and either compared with == or
 * expected to throw. Key names are compared literally, so renaming a JSON key fails here even when
 * writer and reader still agree with each other.
 */
#include <gtest/gtest.h>

#include "engine/decoding/decoding_options.h"

namespace murmelo {
namespace {

TEST(DecodingOptionsTest, DefaultsAndInitializerRules) {
    const DecodingOptions defaults;
    EXPECT_FALSE(defaults.verbose);
    EXPECT_EQ(defaults.task, DecodingTask::transcribe);
    EXPECT_EQ(defaults.language, std::nullopt);
    EXPECT_EQ(defaults.temperature, 0.0f);
    EXPECT_EQ(defaults.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(defaults.temperatureFallbackCount, 5);
    EXPECT_EQ(defaults.sampleLength, 224);
    EXPECT_EQ(defaults.topK, 5);
    EXPECT_TRUE(defaults.usePrefillPrompt);
    EXPECT_TRUE(defaults.usePrefillCache);
    EXPECT_FALSE(defaults.detectLanguage);
    EXPECT_TRUE(defaults.clipTimestamps.empty());
    EXPECT_EQ(defaults.windowClipTime, 1.0f);
    EXPECT_TRUE(defaults.supressTokens.empty());
    EXPECT_EQ(defaults.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(defaults.logProbThreshold, -1.0f);
    EXPECT_EQ(defaults.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(defaults.noSpeechThreshold, 0.6f);
    EXPECT_EQ(defaults.concurrentWorkerCount, 16);
    EXPECT_EQ(defaults.chunkingStrategy, std::nullopt);

    // An omitted detectLanguage takes the opposite of usePrefillPrompt: prefill off gives true,
    // while the defaults, with prefill on, give false. An explicit false wins, so the initializer
    // has to tell "not given" from "given as false".
    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = false, .detectLanguage = false}).detectLanguage);
    EXPECT_EQ(DecodingOptions({.supressTokens = std::vector<int>{1, 2}}).supressTokens, (std::vector<int>{1, 2}));
}

TEST(DecodingOptionsTest, JsonWritesFieldsInOrderAndOptionalsOnlyWhenPresent) {
    // ordered_json keeps the order of insertion, while plain nlohmann::json sorts its keys, so the
    // writing order can be seen only through this type.
    const nlohmann::ordered_json json = DecodingOptions();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // Options unset by default, such as language and chunkingStrategy, leave no key at all, not
    // even a null. clipTimestamps and supressTokens are written although they are empty, because
    // the reader requires them.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "verbose", "task", "temperature", "temperatureIncrementOnFallback", "temperatureFallbackCount",
                        "sampleLength", "topK", "usePrefillPrompt", "usePrefillCache", "detectLanguage",
                        "skipSpecialTokens", "withoutTimestamps", "wordTimestamps", "clipTimestamps", "windowClipTime",
                        "suppressBlank", "supressTokens", "compressionRatioThreshold", "logProbThreshold",
                        "firstTokenLogProbThreshold", "noSpeechThreshold", "concurrentWorkerCount"}));
    EXPECT_EQ(json["task"].dump(), R"({"transcribe":{}})");
    // Widening 0.2f straight to double would print 0.20000000298023224. The writer has to go
    // through the short decimal form of the float to give 0.2.
    EXPECT_EQ(json["temperatureIncrementOnFallback"].dump(), "0.2");
    EXPECT_EQ(json["compressionRatioThreshold"].dump(), "2.4");
}

TEST(DecodingOptionsTest, JsonRoundTripKeepsEveryField) {
    // Two kinds of value are easy to lose here. prefixTokens is present but empty and must not
    // come back as unset, and the two thresholds set to nullopt must not come back as their
    // defaults of 2.4 and 0.6.
    DecodingOptions options({.verbose = true,
                             .task = DecodingTask::translate,
                             .language = "de",
                             .temperature = 0.4f,
                             .sampleLength = 100,
                             .wordTimestamps = true,
                             .maxInitialTimestamp = 1.5f,
                             .maxWindowSeek = 32000,
                             .clipTimestamps = {0.5f, 12.25f},
                             .promptTokens = std::vector<int>{50361, 123},
                             .prefixTokens = std::vector<int>{},
                             .supressTokens = std::vector<int>{220, 50257},
                             .compressionRatioThreshold = std::nullopt,
                             .noSpeechThreshold = std::nullopt,
                             .concurrentWorkerCount = 3,
                             .chunkingStrategy = ChunkingStrategy::vad});
    const nlohmann::json json = options;
    EXPECT_EQ(json["supressTokens"], nlohmann::json::parse("[220,50257]"));
    EXPECT_EQ(json["chunkingStrategy"], "vad");
    EXPECT_FALSE(json.contains("compressionRatioThreshold"));
    EXPECT_EQ(json.get<DecodingOptions>(), options);
    // This pass goes through text as well, so floats such as 0.4f must survive being printed and
    // parsed, and the conversions must work for ordered_json too.
    EXPECT_EQ(nlohmann::ordered_json::parse(nlohmann::ordered_json(options).dump()).get<DecodingOptions>(), options);
}

TEST(DecodingOptionsTest, DecodingRequiresEveryNonOptionalKey) {
    const nlohmann::json full = DecodingOptions();

    // A missing optional key means unset, not "use the default": the threshold reads as nullopt
    // although a default-built value holds 0.6.
    nlohmann::json withoutNoSpeech = full;
    withoutNoSpeech.erase("noSpeechThreshold");
    EXPECT_EQ(withoutNoSpeech.get<DecodingOptions>().noSpeechThreshold, std::nullopt);

    // The sample covers a number, a flag, two lists and the task. Lists that are empty by default
    // are still required, so a reader that filled gaps with defaults would fail here.
    for (const char* key : {"concurrentWorkerCount", "detectLanguage", "supressTokens", "task", "clipTimestamps"}) {
        nlohmann::json missing = full;
        missing.erase(key);
        EXPECT_THROW(missing.get<DecodingOptions>(), nlohmann::json::exception) << key;
    }
    // The JSON key is spelled with one p. The spelling with two counts as an unknown key, so the
    // required one is still missing and reading throws.
    nlohmann::json doubleP = full;
    doubleP["suppressTokens"] = doubleP["supressTokens"];
    doubleP.erase("supressTokens");
    EXPECT_THROW(doubleP.get<DecodingOptions>(), nlohmann::json::exception);

    nlohmann::json wrongType = full;
    wrongType["topK"] = "five";
    EXPECT_THROW(wrongType.get<DecodingOptions>(), nlohmann::json::exception);
    // nlohmann's own conversion to int would cut 5.5 down to 5 without complaint, so the reader
    // has to check for a whole number itself.
    wrongType["topK"] = 5.5;
    EXPECT_THROW(wrongType.get<DecodingOptions>(), nlohmann::json::exception);

    // Unknown keys are ignored, and an explicit null for language reads the same as an absent key,
    // so the result equals the defaults.
    nlohmann::json extra = full;
    extra["somethingElse"] = 1;
    extra["language"] = nullptr;
    EXPECT_EQ(extra.get<DecodingOptions>(), DecodingOptions());
}

TEST(DecodingTaskTest, JsonFormNamesTheCase) {
    EXPECT_EQ(nlohmann::json(DecodingTask::translate).dump(), R"({"translate":{}})");
    // Keys that name no case are not counted: "other" is skipped and one known case remains. Two
    // known cases or none give the error checked below.
    EXPECT_EQ(nlohmann::json::parse(R"({"transcribe":{},"other":1})").get<DecodingTask>(), DecodingTask::transcribe);
    for (const char* bad : {R"({"transcribe":{},"translate":{}})", "{}"}) {
        // This error is a std::invalid_argument, not an nlohmann exception, and its text is part
        // of the check. An exception of another type escapes the catch and fails the test.
        try {
            (void)nlohmann::json::parse(bad).get<DecodingTask>();
            FAIL() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    // The case name alone is not enough: a number in place of the empty object is refused, this
    // time with nlohmann's exception type.
    EXPECT_THROW(nlohmann::json::parse(R"({"translate":1})").get<DecodingTask>(), nlohmann::json::exception);
    EXPECT_EQ(toString(DecodingTask::translate), "translate");
}

TEST(ChunkingStrategyTest, BareTextForm) {
    EXPECT_EQ(nlohmann::json(ChunkingStrategy::vad).dump(), "\"vad\"");
    EXPECT_EQ(nlohmann::json("none").get<ChunkingStrategy>(), ChunkingStrategy::none);
    // Matching is case-sensitive in both readers, but they report a mismatch differently: the JSON
    // conversion throws, while chunkingStrategyFromString answers nullopt.
    EXPECT_THROW(nlohmann::json("VAD").get<ChunkingStrategy>(), nlohmann::json::exception);
    EXPECT_EQ(chunkingStrategyFromString("vad"), ChunkingStrategy::vad);
    EXPECT_EQ(chunkingStrategyFromString("Vad"), std::nullopt);
}

}  // namespace
}  // namespace murmelo
