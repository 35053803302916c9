/*
 * Converts a checkpoint whose right result is known in advance. The fixture generates a tiny model
 * and repacks its weights and sizes as a checkpoint; the first test converts that back and expects
 * the logits of the generated decoder, bit for bit. The second test spoils the checkpoint step by
 * step and expects each conversion to be refused. `firstLogits` gives either decoder folder the
 * same made-up inputs, so a difference can come only from the models themselves.
 */
#include "tools/whisper_checkpoint_converter.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/safetensors_writer.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

namespace murmelo::tools {
namespace {

namespace fs = std::filesystem;

// Logits of the first step for a token, over an encoder output of constant frames.
std::vector<float> firstLogits(const fs::path& decoderFolder, int token) {
    const auto decoder = MLModel::load(decoderFolder);
    const auto& inputs = decoder->modelDescription().inputDescriptionsByName;
    MLDictionaryFeatureProvider input;
    // Every input the model declares first gets zeros in its own shape and type, so inputs not
    // named below are supplied too; the ones that matter are then replaced.
    for (const auto& [name, description] : inputs) {
        input.set(name, MLFeatureValue(MLMultiArray::initFilled(description.multiArrayConstraint->shape,
                                                                description.multiArrayConstraint->dataType, 0.0f)));
    }
    input.set("input_ids", MLFeatureValue(MLMultiArray::initInt32({token}, 1)));
    input.set("encoder_output_embeds", MLFeatureValue(MLMultiArray::initFilled(
                                           inputs.at("encoder_output_embeds").multiArrayConstraint->shape,
                                           MLMultiArrayDataType::Float16, 0.25f)));
    // Both masks are built in this shape. In the update mask only entry 0, the place of the first
    // token, is set.
    auto mask = inputs.at("kv_cache_update_mask").multiArrayConstraint->shape;
    auto update = MLMultiArray::initFilled(mask, MLMultiArrayDataType::Int32, 0);
    update.setNumber(0, 1);
    input.set("kv_cache_update_mask", MLFeatureValue(update));
    // With -10000 everywhere but in entry 0, only the first position stays open to attention. The
    // value still fits Float16, whose range ends near 65504.
    auto padding = MLMultiArray::initFilled(mask, MLMultiArrayDataType::Float16, -10000.0f);
    padding.setNumber(0, 0);
    input.set("decoder_key_padding_mask", MLFeatureValue(padding));
    return decoder->prediction(input)->featureValue("logits")->multiArrayValue()->toFloatVector();
}

class WhisperCheckpointConverterTest : public ::testing::Test {
protected:
    // A checkpoint in the public layout, made from a generated tiny model: one
    // safetensors file with "model."-prefixed F32 tensors, a tied output
    // projection, and the configuration files.
    void SetUp() override {
        writeTinyModel(generated_.path(), TinyModelOptions{});
        SafetensorsWriter writer;
        for (const char* part : {"AudioEncoder", "TextDecoder"}) {
            const auto file = SafetensorsFile::open(generated_ / (std::string(part) + ".mlmodelc") / "weights.safetensors");
            // The tensors are already named from `encoder.` or `decoder.` on, so the prefix
            // completes the public name.
            for (const auto& [name, tensor] : file.tensors()) writer.addFloat32("model." + name, tensor.shape, file.floats(name));
        }
        const auto decoder = SafetensorsFile::open(generated_ / "TextDecoder.mlmodelc" / "weights.safetensors");
        // The projection is the token embedding again, so the converter meets the same values
        // under two names.
        writer.addFloat32("proj_out.weight", decoder.tensor("decoder.embed_tokens.weight").shape,
                          decoder.floats("decoder.embed_tokens.weight"));
        writer.write(checkpoint_ / "model.safetensors");
        // These are the default sizes the model was generated with; they have to agree with the
        // tensor shapes for the conversion to succeed.
        const auto d = TinyModelOptions{}.dimensions;
        config_ = {{"d_model", d.width}, {"encoder_layers", d.encoderLayers}, {"decoder_layers", d.decoderLayers},
                   {"encoder_attention_heads", d.encoderHeads}, {"decoder_attention_heads", d.decoderHeads},
                   {"encoder_ffn_dim", d.ffnWidth}, {"decoder_ffn_dim", d.ffnWidth}, {"num_mel_bins", d.melBins},
                   {"vocab_size", d.vocabulary}, {"max_source_positions", 1500}, {"max_target_positions", 448}};
        writeJson("config.json", config_);
        writeJson("generation_config.json", {{"alignment_heads", {{1, 1}}}});
        fs::copy_file(generated_ / "tokenizer.json", checkpoint_ / "tokenizer.json");
    }
    void writeJson(const std::string& name, const nlohmann::json& json) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a converter reads it. An existing file is replaced.
        std::ofstream(checkpoint_ / name) << json.dump();
    }

    tandro::test::TempDir generated_, checkpoint_, output_;
    // Kept after `SetUp` so that a test can change one entry and write config.json again.
    nlohmann::json config_;
};

TEST_F(WhisperCheckpointConverterTest, ConvertedModelsComputeWhatTheOriginalsCompute) {
    convertWhisperCheckpoint(checkpoint_.path(), output_.path());
    EXPECT_TRUE(fs::exists(output_ / "tokenizer.json"));
    EXPECT_TRUE(fs::exists(output_ / "config.json"));
    EXPECT_FALSE(fs::exists(output_ / "TextDecoderContextPrefill.mlmodelc"));
    for (int token : {50258, 17}) {
        // The comparison has no tolerance: conversion may move and rename weights but not alter a
        // value.
        EXPECT_EQ(firstLogits(output_ / "TextDecoder.mlmodelc", token),
                  firstLogits(generated_ / "TextDecoder.mlmodelc", token));
    }
    const auto decoder = MLModel::load(output_ / "TextDecoder.mlmodelc");
    EXPECT_TRUE(decoder->modelDescription().outputDescriptionsByName.count("alignment_heads_weights"));
    std::ifstream manifest(output_ / "TextDecoder.mlmodelc" / "model.json");
    // The pair from generation_config.json must arrive in the decoder's manifest.
    EXPECT_EQ(nlohmann::json::parse(manifest)["dimensions"]["alignmentHeads"], nlohmann::json({{1, 1}}));

    const auto encoder = MLModel::load(output_ / "AudioEncoder.mlmodelc");
    EXPECT_EQ(encoder->modelDescription().outputDescriptionsByName.at("encoder_output_embeds").multiArrayConstraint->shape,
              (std::vector<int>{1, 32, 1, 1500}));
}

TEST_F(WhisperCheckpointConverterTest, IncompleteCheckpointsAreRefusedWithTheReason) {
    config_.erase("d_model");
    writeJson("config.json", config_);
    try {
        convertWhisperCheckpoint(checkpoint_.path(), output_.path());
        // This records a failure without throwing, so the handler below sees only the converter's
        // own exception.
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "config.json has no positive integer \"d_model\"");
    }
    config_["d_model"] = 48;  // disagrees with the tensors
    writeJson("config.json", config_);
    EXPECT_THROW(convertWhisperCheckpoint(checkpoint_.path(), output_.path()), std::exception);
    fs::remove(checkpoint_ / "model.safetensors");
    EXPECT_THROW(convertWhisperCheckpoint(checkpoint_.path(), output_.path()), std::exception);
}

}  // namespace
}  // namespace murmelo::tools
