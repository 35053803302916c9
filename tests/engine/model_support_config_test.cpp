/*
 * Pins down the built-in table of models per device, and how a table read from JSON is merged with
 * it and written back. A device name is matched by prefix against the identifiers of the entries,
 * and a device without a match gets a default answer. Many expectations are exact counts and
 * positions, so a change to the built-in table has to be carried over here. The first test
 * separately fixes variant names and the default compute units.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/constants.h"
#include "engine/hub/model_support_config.h"
#include "engine/models/model_compute_options.h"
#include "engine/models/model_variant.h"
#include "engine/support/logging.h"

namespace murmelo {
namespace {

TEST(ModelVariantTest, TextsAndLanguages) {
    EXPECT_EQ(toString(ModelVariant::mediumEn), "medium.en");
    EXPECT_EQ(toString(ModelVariant::largev2), "large-v2");
    EXPECT_FALSE(isMultilingual(ModelVariant::baseEn));
    EXPECT_TRUE(isMultilingual(ModelVariant::largev3));
    EXPECT_EQ(kAllModelVariants.size(), 11u);
    const ModelComputeOptions compute;
    EXPECT_EQ(compute.melCompute, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(compute.textDecoderCompute, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(compute.prefillCompute, MLComputeUnits::cpuOnly);
    // The second constructor argument sets the audio encoder's units.
    EXPECT_EQ(ModelComputeOptions(MLComputeUnits::cpuOnly, MLComputeUnits::all).audioEncoderCompute, MLComputeUnits::all);
}

TEST(ModelSupportConfigTest, BuiltInTableMatchesTheLongestIdentifierPrefix) {
    const ModelSupportConfig table = fallbackModelSupportConfig();
    ASSERT_EQ(table.deviceSupports().size(), 6u);
    const auto& entries = table.deviceSupports();
    struct Case { const char* device; int entry; };
    // The number is a position in deviceSupports(). Any identifier that matches "iPad13,1" is also
    // a prefix of "iPad13,10", yet the two land in entries 4 and 2, so the longer match has to win
    // over the order of the table.
    for (const auto& c : std::vector<Case>{{"Mac14,2", 3}, {"Mac16,10", 3}, {"MacBookPro18,3", 2}, {"Mac13,1", 2},
                                           {"iPad13,10", 2}, {"iPad13,1", 4}, {"iPad14,10", 3}, {"iPad14,2", 5},
                                           {"iPhone12,3", 0}}) {
        EXPECT_EQ(table.modelSupport(c.device), entries[static_cast<std::size_t>(c.entry)].models) << c.device;
    }
    EXPECT_EQ(table.modelSupport("Mac14,2").defaultModel, "openai_whisper-large-v3-v20240930");
    EXPECT_EQ(table.modelSupport("iPhone12,3").defaultModel, "openai_whisper-tiny");

    std::vector<std::string> lines;
    // The match is reported only in the log, so the level is raised to debug for the two lookups.
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::shared().setLoggingCallback([&](const std::string& line) { lines.push_back(line); });
    table.modelSupport("Mac15,3");
    table.modelSupport("MacBookPro16,1");
    // Logging is shared by the whole process and the callback refers to the local list, so it has
    // to be removed before this test returns.
    Logging::shared().setLoggingCallback(std::nullopt);
    Logging::shared().setLogLevel(Logging::LogLevel::none);
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 tests for a prefix, which leaves the rest of the
    // identifier list open.
    EXPECT_EQ(lines[0].rfind("Matched Mac15,3 to devices: [\"Mac14\", \"Mac15\", \"Mac16\", \"iPad14,3\"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "No device support found for MacBookPro16,1, using default");

    // A device without a match is offered all 22 known models, with nothing disabled.
    const ModelSupport unmatched = table.modelSupport("MacBookPro16,1");
    EXPECT_EQ(unmatched.defaultModel, "openai_whisper-base");
    EXPECT_EQ(unmatched.supported.size(), 22u);
    EXPECT_TRUE(unmatched.disabled.empty());
}

TEST(ModelSupportConfigTest, DisabledModelsAreTheKnownOnesNotSupported) {
    const ModelSupportConfig table = fallbackModelSupportConfig();
    EXPECT_EQ(table.knownModels().size(), 22u);
    EXPECT_EQ(table.knownModels().front(), "openai_whisper-base");
    EXPECT_EQ(table.knownModels().back(), "openai_whisper-large-v3-v20240930_turbo");
    std::vector<std::size_t> disabled;
    for (const auto& entry : table.deviceSupports()) disabled.push_back(entry.models.disabled.size());
    // Disabled is what remains of the 22 known models after the supported ones: 18 in entry 0
    // leaves four supported, and 0 in entry 3 means that entry supports them all.
    EXPECT_EQ(disabled, (std::vector<std::size_t>{18, 8, 9, 0, 16, 8}));
    const auto& first = table.deviceSupports()[0].models.disabled;
    EXPECT_NE(std::find(first.begin(), first.end(), "openai_whisper-small"), first.end());
    EXPECT_EQ(Constants::fallbackKnownModels(), table.knownModels());
}

TEST(ModelSupportConfigTest, RemoteTablesMergeWithTheBuiltInOneWhenNamedLikeIt) {
    // The first entry shares iPhone11 with the built-in table and the second shares nothing with
    // it. The "extra" key and the given "disabled" list are there to be ignored.
    const auto remote = nlohmann::json::parse(R"({
        "name": "murmelo-coreml", "version": "1.0", "extra": true,
        "device_support": [
          {"identifiers": ["iPhone11", "Newton1"], "models": {"default": "tiny-x", "supported": ["tiny-x", "openai_whisper-tiny"], "disabled": ["a"]}},
          {"chips": "M9", "identifiers": ["Mac99"], "models": {"default": "big", "supported": ["big"]}}
        ]})");
    const auto merged = ModelSupportConfig::fromJson(remote);
    // Two remote entries, then the five built-in entries that share no identifier with them.
    ASSERT_EQ(merged.deviceSupports().size(), 7u);
    const auto& first = merged.deviceSupports()[0];
    EXPECT_EQ(first.chips, std::nullopt);
    EXPECT_EQ(first.models.defaultModel, "tiny-x");
    // The remote models come first in their own order, followed by the built-in entry's models
    // that are not listed yet. openai_whisper-tiny is in both and appears once.
    EXPECT_EQ(first.models.supported, (std::vector<std::string>{"tiny-x", "openai_whisper-tiny", "openai_whisper-base",
                                                                "openai_whisper-base.en", "openai_whisper-tiny.en"}));
    EXPECT_EQ(merged.deviceSupports()[1].models.supported, std::vector<std::string>{"big"});
    // Position 2 is the first built-in entry kept after the two remote ones.
    EXPECT_EQ(merged.deviceSupports()[2].chips, "A16, A17 Pro, A18");
    EXPECT_EQ(merged.modelSupport("Mac99,1").defaultModel, "big");

    auto other = remote;
    // Under an unrelated name nothing is merged, so only the two remote entries remain.
    other["name"] = "other-models";
    EXPECT_EQ(ModelSupportConfig::fromJson(other).deviceSupports().size(), 2u);

    // Written back: no chips key when absent, no computed fields.
    const auto written = ModelSupportConfig::fromJson(other).toJson();
    // Comparing the whole text also fixes the order of the keys. The "extra" key and the
    // "disabled" list of the input are both gone.
    EXPECT_EQ(written.dump(),
              R"({"name":"other-models","version":"1.0","device_support":[)"
              R"({"identifiers":["iPhone11","Newton1"],"models":{"default":"tiny-x","supported":["tiny-x","openai_whisper-tiny"]}},)"
              R"({"chips":"M9","identifiers":["Mac99"],"models":{"default":"big","supported":["big"]}}]})");

    auto broken = remote;
    // Identifiers are required: leaving them out raises the JSON library's exception instead of
    // giving an entry that matches nothing.
    broken["device_support"][0].erase("identifiers");
    EXPECT_THROW(ModelSupportConfig::fromJson(broken), nlohmann::json::exception);
}

}  // namespace
}  // namespace murmelo
