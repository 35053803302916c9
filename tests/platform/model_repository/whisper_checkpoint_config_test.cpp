/*
 * Feeds JSON text to WhisperCheckpointConfig::parse and checks both outcomes, refusal and
 * acceptance. Each test walks a table: a case starts from a fresh smallConfig(), applies its
 * changes and is dumped to text, so the parser meets serialized JSON rather than a prepared
 * object. The refusal table expects a CheckpointConfigError and compares its reason, file and
 * field. The acceptance table compares the parsed dimensions with the very JSON that was dumped.
 */
#include "platform/model_repository/whisper_checkpoint_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/model_repository/checkpoint_config_error.h"

namespace tandro {
namespace {

using Reason = CheckpointConfigError::Reason;

// config.json of a small two-layer model, as the public checkpoints state it.
nlohmann::json smallConfig() {
    // The tables below depend on these numbers. Four decoder layers of 6 heads give 24 heads in
    // all, numbered from [0, 0] to [3, 5], and 384 / 6 = 64 divides evenly, so a case fails only
    // through what it changes.
    return {{"d_model", 384},          {"encoder_layers", 4},       {"decoder_layers", 4},
            {"encoder_attention_heads", 6}, {"decoder_attention_heads", 6}, {"encoder_ffn_dim", 1536},
            {"decoder_ffn_dim", 1536}, {"num_mel_bins", 80},        {"vocab_size", 51865},
            {"max_source_positions", 1500}, {"max_target_positions", 448}, {"model_type", "whisper"}};
}

// nested(3) is "[[[]]]". The brackets balance at every depth, so the text is well-formed JSON and
// only its depth can be the reason to refuse it.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every downloaded number is checked before the converter computes with it: values that overflow
// its int arithmetic, size a loop or an allocation, or are not numbers at all are refused with an
// error naming the file and the field, never undefined behaviour, an exhausted memory or a raw
// JSON exception.
TEST(WhisperCheckpointConfigTest, UntrustworthyNumbersAreRefusedNamingFileAndField) {
    // One refusal. An empty field means the error concerns the document as a whole and not a
    // single key.
    struct Case {
        const char* what;
        nlohmann::json changes;  // merged into the small config; null removes the key
        // When set, this text replaces the whole configuration and changes has no effect.
        std::optional<std::string> configText;
        // When absent, parse is called without a second argument, as for a checkpoint that has no
        // generation config.
        std::optional<std::string> generationText;
        Reason reason;
        const char* file;
        const char* field;
    };
    // A case should break one rule only, or the expected field becomes a matter of check order.
    // 128 heads come with width 1024 because 1024 / 128 = 8 divides evenly, leaving the head limit
    // as the only objection. The 25 alignment heads are copies of the valid [3, 1], so their count
    // alone, above 4 * 6 = 24, is refused. Where both d_model and decoder_layers are 65536, the
    // width is the one expected to be reported.
    const std::vector<Case> cases{
        {"2 * max_source_positions overflows", {{"max_source_positions", 2147483647}}, {}, {}, Reason::outOfBounds,
         "config.json", "max_source_positions"},
        {"width * decoder layers overflows", {{"d_model", 65536}, {"decoder_layers", 65536}}, {}, {}, Reason::outOfBounds,
         "config.json", "d_model"},
        {"decoder layers overflow the cache width", {{"decoder_layers", 1 << 20}}, {}, {}, Reason::outOfBounds,
         "config.json", "decoder_layers"},
        {"1e6 layers x 1e6 heads, no alignment_heads", {{"decoder_layers", 1000000}, {"decoder_attention_heads", 1000000}},
         {}, {}, Reason::outOfBounds, "config.json", "decoder_layers"},
        {"heads beyond any model", {{"decoder_attention_heads", 128}, {"d_model", 1024}}, {}, {}, Reason::outOfBounds,
         "config.json", "decoder_attention_heads"},
        {"larger than 64 bits signed", {{"d_model", 18446744073709551615ull}}, {}, {}, Reason::outOfBounds, "config.json",
         "d_model"},
        {"negative", {{"encoder_layers", -4}}, {}, {}, Reason::outOfBounds, "config.json", "encoder_layers"},
        {"zero", {{"encoder_ffn_dim", 0}}, {}, {}, Reason::outOfBounds, "config.json", "encoder_ffn_dim"},
        {"huge vocabulary", {{"vocab_size", 1 << 30}}, {}, {}, Reason::outOfBounds, "config.json", "vocab_size"},
        {"huge decoder positions", {{"max_target_positions", 1 << 30}}, {}, {}, Reason::outOfBounds, "config.json",
         "max_target_positions"},
        {"100 mel bins", {{"num_mel_bins", 100}}, {}, {}, Reason::outOfBounds, "config.json", "num_mel_bins"},
        {"fractional width", {{"d_model", 384.5}}, {}, {}, Reason::wrongType, "config.json", "d_model"},
        {"width as text", {{"d_model", "384"}}, {}, {}, Reason::wrongType, "config.json", "d_model"},
        {"width as a nested list", {{"d_model", nlohmann::json::parse(nested(8))}}, {}, {}, Reason::wrongType,
         "config.json", "d_model"},
        {"width missing", {{"d_model", nullptr}}, {}, {}, Reason::missing, "config.json", "d_model"},
        {"heads do not divide the width", {{"encoder_attention_heads", 7}}, {}, {}, Reason::inconsistent, "config.json",
         "encoder_attention_heads"},
        {"deeply nested list", {}, nested(100000), {}, Reason::malformed, "config.json", ""},
        {"a list, not an object", {}, std::string("[384, 4]"), {}, Reason::wrongType, "config.json", ""},
        {"not JSON", {}, std::string("<html>captive portal</html>"), {}, Reason::malformed, "config.json", ""},
        {"alignment head outside the decoder", {}, {}, std::string(R"({"alignment_heads": [[2, 0], [4, 0]]})"),
         Reason::outOfBounds, "generation_config.json", "alignment_heads"},
        {"alignment head of a negative head", {}, {}, std::string(R"({"alignment_heads": [[2, -1]]})"),
         Reason::outOfBounds, "generation_config.json", "alignment_heads"},
        {"more alignment heads than heads", {}, {},
         nlohmann::json{{"alignment_heads", nlohmann::json::array_t(25, {3, 1})}}.dump(), Reason::outOfBounds,
         "generation_config.json", "alignment_heads"},
        {"alignment heads as text", {}, {}, std::string(R"({"alignment_heads": "all"})"), Reason::wrongType,
         "generation_config.json", "alignment_heads"},
        {"deeply nested generation config", {}, {}, nested(100000), Reason::malformed, "generation_config.json", ""},
        {"generation config a list", {}, {}, std::string("[]"), Reason::wrongType, "generation_config.json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json config = smallConfig();
        // Cases without changes hold a null JSON value here, over which items() yields nothing, so
        // the small config stays as it is.
        for (const auto& [key, value] : c.changes.items()) {
            if (value.is_null()) config.erase(key);
            else config[key] = value;
        }
        const std::string text = c.configText.value_or(config.dump());
        try {
            if (c.generationText) WhisperCheckpointConfig::parse(text, std::string_view(*c.generationText));
            else WhisperCheckpointConfig::parse(text);
            // Reached only when parse returns. An exception of another type, such as one from the
            // JSON library, is not caught below and fails the test at once, without running the
            // remaining cases.
            ADD_FAILURE() << "accepted";
        } catch (const CheckpointConfigError& e) {
            EXPECT_EQ(e.reason(), c.reason) << e.what();
            EXPECT_EQ(e.file(), c.file);
            EXPECT_EQ(e.field(), c.field);
            EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
            // For an empty field, find returns 0, so this check constrains only the cases that
            // name a field.
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}

// What real checkpoints state is accepted, up to the bounds, and the alignment heads come from
// generation_config.json or default to the second half of the decoder.
TEST(WhisperCheckpointConfigTest, WhisperGeometriesAreAcceptedUpToTheBounds) {
    // One accepted configuration, with the expected number of alignment heads and the first of
    // them as (layer, head).
    struct Case {
        const char* what;
        nlohmann::json changes;
        std::optional<std::string> generationText;
        std::size_t alignmentHeads;
        std::pair<int, int> firstHead;
    };
    // Without named heads, the default is every head of the second half of the decoder: 4 layers
    // of 6 heads give layers 2 and 3, so 12 heads starting at {2, 0}, and 32 layers of 20 heads
    // give 320 starting at {16, 0}. An empty list counts as no list. Named heads keep the order of
    // the file, which is why {3, 1} comes before {2, 5}.
    const std::vector<Case> cases{
        {"named alignment heads", {}, std::string(R"({"alignment_heads": [[3, 1], [2, 5]], "max_length": 448})"), 2, {3, 1}},
        {"no generation config", {}, {}, 2 * 6, {2, 0}},
        {"generation config without heads", {}, std::string(R"({"bos_token_id": 50257})"), 2 * 6, {2, 0}},
        {"empty alignment heads", {}, std::string(R"({"alignment_heads": []})"), 2 * 6, {2, 0}},
        {"128 mel bins, 100 languages, 32 layers", {{"num_mel_bins", 128}, {"vocab_size", 51866}, {"d_model", 1280},
          {"encoder_attention_heads", 20}, {"decoder_layers", 32}, {"decoder_attention_heads", 20}}, {}, 16 * 20, {16, 0}},
        {"every bound at its limit",
         {{"d_model", WhisperCheckpointConfig::kMaxWidth}, {"encoder_layers", WhisperCheckpointConfig::kMaxLayers},
          {"decoder_layers", WhisperCheckpointConfig::kMaxLayers}, {"encoder_attention_heads", WhisperCheckpointConfig::kMaxHeads},
          {"decoder_attention_heads", WhisperCheckpointConfig::kMaxHeads}, {"encoder_ffn_dim", WhisperCheckpointConfig::kMaxFfnWidth},
          {"max_source_positions", WhisperCheckpointConfig::kMaxSourcePositions},
          {"max_target_positions", WhisperCheckpointConfig::kMaxTargetPositions}},
         {}, 32 * 64, {32, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json config = smallConfig();
        // update() throws when given null, which is what a case without changes holds.
        if (!c.changes.is_null()) config.update(c.changes);
        const auto parsed = c.generationText ? WhisperCheckpointConfig::parse(config.dump(), std::string_view(*c.generationText))
                                             : WhisperCheckpointConfig::parse(config.dump());
        const WhisperDimensions& d = parsed.dimensions;
        EXPECT_EQ(d.width, config["d_model"].get<int>());
        // The encoder input has two frames for each source position, so 1500 positions make 3000
        // frames.
        EXPECT_EQ(d.frames, 2 * config["max_source_positions"].get<int>());
        // The token context is capped at 224: the small config states 448 target positions and
        // still gets 224.
        EXPECT_EQ(d.maxTokenContext, std::min(224, config["max_target_positions"].get<int>()));
        EXPECT_EQ(parsed.encoderFfnWidth, config["encoder_ffn_dim"].get<int>());
        // An assertion that ends the test, because front() on an empty list would be undefined.
        ASSERT_EQ(d.alignmentHeads.size(), c.alignmentHeads);
        EXPECT_EQ(d.alignmentHeads.front(), c.firstHead);
    }
}

}  // namespace
}  // namespace tandro
