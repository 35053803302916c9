/*
 * Converts whole checkpoints into model folders and checks the folders by running them, by reading
 * their tensors, and by the errors raised for bad input. The fixture builds its checkpoint
 * backwards: it generates a tiny model folder, then repacks the weights under the public tensor
 * names, so the converted result can be compared with the folder it came from. The encoder
 * precision test swaps in altered weights and measures against a float32 reference computation.
 * The last test does without the fixture and writes a complete checkpoint for each storage layout.
 */
#include "platform/model_repository/whisper_checkpoint_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/safetensors_writer.h"
#include "platform/model_repository/checkpoint_config_error.h"
#include "tests/platform/ml/whisper_reference.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"
#include "tools/whisper_checkpoint_writer.h"
#include "tools/whisper_config_json.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;
using namespace murmelo;
using murmelo::tools::TinyModelOptions;
using murmelo::tools::writeTinyModel;

// Logits of the first step for a token, over an encoder output of constant frames.
std::vector<float> firstLogits(const fs::path& decoderFolder, int token) {
    // Both folders under comparison get identical inputs, so differing logits can come only from
    // the folders themselves.
    const auto decoder = MLModel::load(decoderFolder);
    const auto& inputs = decoder->modelDescription().inputDescriptionsByName;
    MLDictionaryFeatureProvider input;
    // Fills every input the model declares with zeros of its own shape and type, so caches need
    // not be named here. It runs before the specific inputs are set because it covers those names
    // too.
    for (const auto& [name, description] : inputs) {
        input.set(name, MLFeatureValue(MLMultiArray::initFilled(description.multiArrayConstraint->shape,
                                                                description.multiArrayConstraint->dataType, 0.0f)));
    }
    input.set("input_ids", MLFeatureValue(MLMultiArray::initInt32({token}, 1)));
    input.set("encoder_output_embeds", MLFeatureValue(MLMultiArray::initFilled(
                                           inputs.at("encoder_output_embeds").multiArrayConstraint->shape,
                                           MLMultiArrayDataType::Float16, 0.25f)));
    // The two masks share a shape and describe step 0. The update mask is 1 at position 0 alone,
    // the slot written in this step. The padding mask is 0 there and -10000 elsewhere, which hides
    // the other positions; that value is within half-float range, whose largest finite number is
    // 65504.
    auto mask = inputs.at("kv_cache_update_mask").multiArrayConstraint->shape;
    auto update = MLMultiArray::initFilled(mask, MLMultiArrayDataType::Int32, 0);
    update.setNumber(0, 1);
    input.set("kv_cache_update_mask", MLFeatureValue(update));
    auto padding = MLMultiArray::initFilled(mask, MLMultiArrayDataType::Float16, -10000.0f);
    padding.setNumber(0, 0);
    input.set("decoder_key_padding_mask", MLFeatureValue(padding));
    return decoder->prediction(input)->featureValue("logits")->multiArrayValue()->toFloatVector();
}

// Each test gets its own generated model, checkpoint and empty output folder, and may damage the
// checkpoint freely.
class WhisperCheckpointConverterTest : public ::testing::Test {
protected:
    // A checkpoint in the public layout, made from a generated tiny model: one
    // safetensors file with "model."-prefixed F32 tensors, a tied output
    // projection, and the configuration files.
    void SetUp() override {
        // Has to come first: the weights and the tokenizer used below are read from this folder.
        writeTinyModel(generated_.path(), TinyModelOptions{});
        SafetensorsWriter writer;
        for (const char* part : {"AudioEncoder", "TextDecoder"}) {
            const auto file = SafetensorsFile::open(generated_ / (std::string(part) + ".mlmodelc") / "weights.safetensors");
            // Encoder and decoder tensors go into one writer, so their names must not collide.
            // Widening a half float to F32 is exact, so repacking loses nothing.
            for (const auto& [name, tensor] : file.tensors()) writer.addFloat32("model." + name, tensor.shape, file.floats(name));
        }
        const auto decoder = SafetensorsFile::open(generated_ / "TextDecoder.mlmodelc" / "weights.safetensors");
        // The projection repeats the token embedding's values under a second name, which is what
        // makes it tied.
        writer.addFloat32("proj_out.weight", decoder.tensor("decoder.embed_tokens.weight").shape,
                          decoder.floats("decoder.embed_tokens.weight"));
        writer.write(checkpoint_ / "model.safetensors");
        // Kept as a member so that a test can change one key and write the file again.
        config_ = tools::whisperConfigJson(TinyModelOptions{}.dimensions);
        writeJson("config.json", config_);
        writeJson("generation_config.json", {{"alignment_heads", {{1, 1}}}});
        fs::copy_file(generated_ / "tokenizer.json", checkpoint_ / "tokenizer.json");
    }
    // Opening the stream truncates, so a second call replaces the file. The temporary stream
    // closes at the end of the statement, which leaves the file complete for the converter.
    void writeJson(const std::string& name, const nlohmann::json& json) {
        std::ofstream(checkpoint_ / name) << json.dump();
    }

    tandro::test::TempDir generated_, checkpoint_, output_;
    nlohmann::json config_;
};

// The logits are compared for exact equality, not within a tolerance: converting must leave the
// computed values untouched. Two tokens are tried so that more than one embedding row takes part.
TEST_F(WhisperCheckpointConverterTest, ConvertedModelsComputeWhatTheOriginalsCompute) {
    convertWhisperCheckpoint(checkpoint_.path(), output_.path());
    EXPECT_TRUE(fs::exists(output_ / "tokenizer.json"));
    EXPECT_TRUE(fs::exists(output_ / "config.json"));
    EXPECT_TRUE(fs::exists(output_ / "generation_config.json"));
    EXPECT_FALSE(fs::exists(output_ / "TextDecoderContextPrefill.mlmodelc"));
    for (int token : {50258, 17}) {
        EXPECT_EQ(firstLogits(output_ / "TextDecoder.mlmodelc", token),
                  firstLogits(generated_ / "TextDecoder.mlmodelc", token));
    }
    const auto decoder = MLModel::load(output_ / "TextDecoder.mlmodelc");
    EXPECT_TRUE(decoder->modelDescription().outputDescriptionsByName.count("alignment_heads_weights"));
    std::ifstream manifest(output_ / "TextDecoder.mlmodelc" / "model.json");
    // The pair comes from the generation_config.json written in SetUp and has to arrive in the
    // decoder's manifest.
    EXPECT_EQ(nlohmann::json::parse(manifest)["dimensions"]["alignmentHeads"], nlohmann::json({{1, 1}}));

    const auto encoder = MLModel::load(output_ / "AudioEncoder.mlmodelc");
    // Width is the second axis and frames the last, the layout rmsError relies on.
    EXPECT_EQ(encoder->modelDescription().outputDescriptionsByName.at("encoder_output_embeds").multiArrayConstraint->shape,
              (std::vector<int>{1, 32, 1, 1500}));
}

TEST_F(WhisperCheckpointConverterTest, IncompleteCheckpointsAreRefusedWithTheReason) {
    config_.erase("d_model");
    writeJson("config.json", config_);
    try {
        convertWhisperCheckpoint(checkpoint_.path(), output_.path());
        ADD_FAILURE();
    } catch (const std::exception& e) {
        // The exact text is compared, so rewording the converter's message means changing this
        // line too.
        EXPECT_EQ(std::string(e.what()), "config.json has no positive integer \"d_model\"");
    }
    for (const auto& [key, value] : std::vector<std::pair<std::string, int>>{{"num_mel_bins", 64}, {"vocab_size", 50000}}) {
        auto odd = config_;
        odd[key] = value;
        writeJson("config.json", odd);
        EXPECT_THROW(convertWhisperCheckpoint(checkpoint_.path(), output_.path()), std::runtime_error) << key;
    }
    // Numbers that would overflow or size an allocation are refused before anything is written.
    for (const auto& [key, value] : std::vector<std::pair<std::string, long long>>{
             {"max_source_positions", 2147483647}, {"decoder_layers", 1000000}}) {
        // Starts from a complete configuration because config_ has lost its d_model by now, and
        // the error must name the changed key.
        auto odd = tools::whisperConfigJson(TinyModelOptions{}.dimensions);
        odd[key] = value;
        writeJson("config.json", odd);
        try {
            convertWhisperCheckpoint(checkpoint_.path(), output_.path());
            ADD_FAILURE() << key;
        } catch (const CheckpointConfigError& e) {
            EXPECT_EQ(e.field(), key);
        }
        // The same output folder served the earlier attempts in this test, so this also shows that
        // none of those left files behind.
        EXPECT_TRUE(fs::is_empty(output_.path())) << key;
    }
    // Puts the missing key back with a well-formed value. The configuration alone gives no reason
    // for refusal, since the generated tensors have width 32, so the mismatch has to be noticed
    // against the weights.
    config_["d_model"] = 48;  // disagrees with the tensors
    writeJson("config.json", config_);
    EXPECT_THROW(convertWhisperCheckpoint(checkpoint_.path(), output_.path()), std::exception);
    fs::remove(checkpoint_ / "model.safetensors");
    EXPECT_THROW(convertWhisperCheckpoint(checkpoint_.path(), output_.path()), std::exception);
}

// Root-mean-square of (actual - expected) over the encoder output [1, width, 1, frames] against
// the reference's [frames][width].
double rmsError(const MLMultiArray& actual, const reference::Matrix& expected) {
    // The flat values hold all frames of one channel before the next channel, so channel c at
    // frame t is at c * frames + t; with 1500 frames, channel 2 at frame 5 is at 3005. The
    // expected matrix must not be empty, as its first row supplies the width.
    const auto values = actual.toFloatVector();
    const std::size_t frames = expected.size(), width = expected[0].size();
    double sum = 0;
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < width; ++c) {
            const double d = values[c * frames + t] - expected[t][c];
            sum += d * d;
        }
    return std::sqrt(sum / static_cast<double>(frames * width));
}

// Loads the folder on each call, so the two folders compared below share no model object. The mel
// array must have the shape the encoder declares.
MLMultiArray encoderOutput(const fs::path& encoderFolder, const MLMultiArray& mel) {
    const auto encoder = MLModel::load(encoderFolder);
    MLDictionaryFeatureProvider input({{"melspectrogram_features", MLFeatureValue(mel)}});
    return *encoder->prediction(input)->featureValue("encoder_output_embeds")->multiArrayValue();
}

// Biases and layer norms that half floats cannot hold: kept in float32, the encoder computes
// what the original float32 weights compute more closely than the same folder with every vector
// rounded to half floats, as converters wrote before (and such folders still load and run).
TEST_F(WhisperCheckpointConverterTest, FloatVectorsBringTheEncoderCloserToTheFloat32Weights) {
    // The fixed seed repeats the same weights and input on every run with a given standard
    // library.
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // Both writers receive the same values. The checkpoint one uses prefixed names for the
    // converter, the other keeps the plain names for the reference computation.
    SafetensorsWriter checkpoint, original;
    for (const char* part : {"AudioEncoder", "TextDecoder"}) {
        const auto file = SafetensorsFile::open(generated_ / (std::string(part) + ".mlmodelc") / "weights.safetensors");
        for (const auto& [name, tensor] : file.tensors()) {
            auto values = file.floats(name);
            if (tensor.shape.size() == 1) {
                // Only vectors are changed. The noise moves them off the half-float grid: 2 * 1 +
                // 0.5 * 0.3 = 2.15 falls between two half floats, which are 1/512 apart in that
                // range.
                for (float& v : values) v = 2.0f * v + 0.5f * noise(random);
            }
            checkpoint.addFloat32("model." + name, tensor.shape, values);
            original.addFloat32(name, tensor.shape, values);
        }
    }
    // Replaces the weights file from SetUp. This one has no proj_out.weight, so the conversion has
    // to manage with the embedding alone.
    checkpoint.write(checkpoint_ / "model.safetensors");
    convertWhisperCheckpoint(checkpoint_.path(), output_.path());

    const fs::path converted = output_ / "AudioEncoder.mlmodelc";
    test::TempDir halfOnly;
    // Copies the manifest as well, so the second folder loads like the first once its weights are
    // replaced.
    fs::copy(converted, halfOnly.path(), fs::copy_options::recursive);
    const auto convertedWeights = SafetensorsFile::open(converted / "weights.safetensors");
    SafetensorsWriter halves;
    for (const auto& [name, tensor] : convertedWeights.tensors()) {
        // Only the F32 tensors are rounded, and the rest are passed on byte for byte, so the two
        // folders differ in nothing but the precision of their vectors.
        if (tensor.dtype == "F32") halves.addFloat16(name, tensor.shape, convertedWeights.floats(name));
        else halves.addRaw(name, tensor.dtype, tensor.shape, convertedWeights.rawBytes(name));
        EXPECT_EQ(tensor.dtype, tensor.shape.size() == 1 ? "F32" : "F16") << name;
    }
    halves.write(halfOnly / "weights.safetensors");

    const auto dims = TinyModelOptions{}.dimensions;
    // The encoder halves the time axis, so its input needs twice as many frames as it puts out.
    const int frames = 2 * dims.encoderFrames;
    MLMultiArray mel = MLMultiArray::initFilled({1, dims.melBins, 1, frames}, MLMultiArrayDataType::Float16, 0.0f);
    reference::Matrix melMatrix(static_cast<std::size_t>(dims.melBins), reference::Vector(static_cast<std::size_t>(frames)));
    std::uniform_real_distribution<float> level(-1.0f, 1.5f);
    for (int m = 0; m < dims.melBins; ++m)
        for (int t = 0; t < frames; ++t) {
            const auto at = static_cast<std::size_t>(m) * frames + t;
            mel.setNumber(at, level(random));
            // Reads the value back after it was stored as a half float, so the reference sees
            // exactly what the models see. For instance, 0.1 is stored as 0.0999755859375; using
            // the unrounded number would add an input error to both measurements.
            melMatrix[m][t] = mel.numberAt({0, m, 0, t});
        }
    const auto originalWeights = SafetensorsFile::parse(original.bytes(), "original");
    const auto expected = reference::encode(originalWeights, melMatrix, dims.encoderLayers, dims.encoderHeads);

    const double floatVectors = rmsError(encoderOutput(converted, mel), expected);
    const double halfVectors = rmsError(encoderOutput(halfOnly.path(), mel), expected);
    std::cout << "encoder error against float32 weights: float32 vectors " << floatVectors << ", half-float vectors "
              << halfVectors << "\n";
    // The matrices are half floats in both folders, so neither error can be expected to vanish.
    // The bound asks for a clear gain: if the rounded vectors give 0.010, the float ones must stay
    // below 0.0065.
    EXPECT_LT(floatVectors, 0.65 * halfVectors);
}

// Checkpoints as the public families store them: F32 in one file or in shards, F16 with 128 mel
// bins and the 100-language vocabulary, an English-only one without tokenizer_config.json.
TEST(WhisperCheckpointConversionTest, CheckpointLayoutsBecomeHalfFloatMatricesAndFloatVectors) {
    struct Case {
        const char* what;
        tools::WhisperCheckpointOptions options;
    };
    // The options are adjusted by index below, so inserting or reordering a case means moving
    // those indices along with its label.
    std::vector<Case> cases{{"single F32", {}}, {"three F32 shards", {}}, {"F16, 128 mel bins, 51866", {}},
                            {"English-only, no tokenizer_config.json", {}}};
    cases[1].options.shards = 3;
    cases[2].options.precision = tools::CheckpointPrecision::float16;
    cases[2].options.dimensions.melBins = 128;
    cases[2].options.dimensions.vocabulary = 51866;
    cases[3].options.dimensions.vocabulary = 51864;
    cases[3].options.tokenizerConfig = false;
    // Each stores the tied output projection, which the model folder must not hold twice.
    for (auto& c : cases) c.options.storeOutputProjection = true;
    for (const auto& [what, options] : cases) {
        SCOPED_TRACE(what);
        test::TempDir checkpoint, output;
        std::uintmax_t weightBytes = 0;
        for (const auto& name : tools::writeWhisperCheckpoint(checkpoint.path(), options).files) {
            // Counts the weight files only. The second condition leaves out
            // model.safetensors.index.json, whose name also contains ".safetensors".
            if (name.find(".safetensors") != std::string::npos && name.find(".json") == std::string::npos) {
                weightBytes += fs::file_size(checkpoint / name);
            }
        }
        std::vector<double> fractions;
        convertWhisperCheckpoint(checkpoint.path(), output.path(), [&](double f) { fractions.push_back(f); });
        ASSERT_FALSE(fractions.empty());
        // Progress may repeat a value but must not go back, and it has to end on exactly 1.0.
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

        std::uintmax_t convertedBytes = 0;
        for (const char* part : {"AudioEncoder", "TextDecoder"}) {
            const auto file = output / (std::string(part) + ".mlmodelc") / "weights.safetensors";
            convertedBytes += fs::file_size(file);
            const auto weights = SafetensorsFile::open(file);
            for (const auto& [name, tensor] : weights.tensors()) {
                EXPECT_EQ(tensor.dtype, tensor.shape.size() == 1 ? "F32" : "F16") << name;
            }
        }
        // At most half an F32 checkpoint, at most an F16 one (the tied output projection is not
        // stored twice).
        EXPECT_LT(convertedBytes, options.precision == tools::CheckpointPrecision::float16 ? weightBytes : weightBytes / 2);

        std::ifstream mel(output / "MelSpectrogram.mlmodelc" / "model.json");
        EXPECT_EQ(nlohmann::json::parse(mel)["dimensions"]["melBins"], options.dimensions.melBins);
        const auto decoder = MLModel::load(output / "TextDecoder.mlmodelc");
        EXPECT_EQ(decoder->modelDescription().outputDescriptionsByName.at("logits").multiArrayConstraint->shape.back(),
                  options.dimensions.vocabulary);
        for (const char* kept : {"config.json", "generation_config.json", "tokenizer.json"}) {
            EXPECT_TRUE(fs::exists(output / kept)) << kept;
        }
        // The file is optional: it is carried over when the checkpoint has it, and its absence
        // does not stop the conversion.
        EXPECT_EQ(fs::exists(output / "tokenizer_config.json"), options.tokenizerConfig);
        // The index maps tensors to shards, and the folder holds its weights in one file per
        // model, so a copied index would point to files that are not there.
        EXPECT_FALSE(fs::exists(output / "model.safetensors.index.json"));
    }
}

}  // namespace
}  // namespace tandro
