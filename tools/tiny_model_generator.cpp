/*
 * Generates a model folder with seeded random weights. The encoder and decoder are each collected
 * in a SafetensorsWriter through RandomWeights and written beside their manifest. The prefill step
 * then loads the decoder back from disk and runs it over the short prompts, so it must come after
 * the decoder is written. Its tables therefore match these very weights and have to be rebuilt
 * whenever the decoder changes.
 */
#include "tools/tiny_model_generator.h"

#include <cmath>
#include <random>

#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/safetensors_writer.h"
#include "tools/whisper_config_json.h"
#include "tools/whisper_vocabulary.h"

namespace murmelo::tools {

namespace {

// Draws tensors from one random engine and hands them to the writer. The order of calls decides
// the numbers: adding or moving a tensor changes the ones drawn after it for the same seed. Keeps
// a reference, so the writer must outlive it.
class RandomWeights {
public:
    RandomWeights(SafetensorsWriter& writer, std::uint32_t seed) : writer_(writer), engine_(seed) {}

    void normal(const std::string& name, std::vector<std::int64_t> shape, float mean, float deviation) {
        std::size_t count = 1;
        for (auto d : shape) count *= static_cast<std::size_t>(d);
        std::normal_distribution<float> distribution(mean, deviation);
        std::vector<float> values(count);
        for (auto& v : values) v = distribution(engine_);
        writer_.addFloat16(name, std::move(shape), values);
    }
    // The weight is shaped output by input with a deviation of 1 / sqrt(in), which keeps the
    // outputs about as large as the inputs: 64 inputs give 0.125.
    void linear(const std::string& prefix, int out, int in, bool bias = true) {
        normal(prefix + ".weight", {out, in}, 0.0f, 1.0f / std::sqrt(static_cast<float>(in)));
        if (bias) normal(prefix + ".bias", {out}, 0.0f, 0.02f);
    }
    // Gains near 1 and offsets near 0 keep the layer close to a plain normalisation.
    void layerNorm(const std::string& prefix, int width) {
        normal(prefix + ".weight", {width}, 1.0f, 0.1f);
        normal(prefix + ".bias", {width}, 0.0f, 0.05f);
    }
    // Keys have no bias: it would add the same amount to all scores of a query, which the softmax
    // cancels.
    void attention(const std::string& prefix, int width) {
        linear(prefix + ".q_proj", width, width);
        linear(prefix + ".k_proj", width, width, false);
        linear(prefix + ".v_proj", width, width);
        linear(prefix + ".out_proj", width, width);
    }
    void mlp(const std::string& prefix, int width, int ffn) {
        linear(prefix + ".fc1", ffn, width);
        linear(prefix + ".fc2", width, ffn);
    }

private:
    SafetensorsWriter& writer_;
    std::mt19937 engine_;
};

void writeEncoder(const std::filesystem::path& folder, const WhisperDimensions& d, std::uint32_t seed) {
    SafetensorsWriter writer;
    RandomWeights random(writer, seed);
    // One output sums 3 kernel steps of melBins channels, so the deviation is 1 / sqrt(3 * 80),
    // about 0.065, for 80 bins.
    random.normal("encoder.conv1.weight", {d.width, d.melBins, 3}, 0.0f, 1.0f / std::sqrt(3.0f * d.melBins));
    random.normal("encoder.conv1.bias", {d.width}, 0.0f, 0.02f);
    random.normal("encoder.conv2.weight", {d.width, d.width, 3}, 0.0f, 1.0f / std::sqrt(3.0f * d.width));
    random.normal("encoder.conv2.bias", {d.width}, 0.0f, 0.02f);
    // Sinusoidal positions, as the original network uses.
    const int frames = (d.frames + 1) / 2;
    // One row per encoder frame, half the mel frames rounded up: 3000 give 1500. The first half of
    // a row holds sines, the second half cosines.
    std::vector<float> positions(static_cast<std::size_t>(frames) * d.width);
    const int half = d.width / 2;
    // Spaces the frequencies evenly on a log scale from 1 at i = 0 down to 1/10000 at i = half -
    // 1. The lower bound of 1 avoids dividing by zero when half is 1.
    const double step = std::log(10000.0) / std::max(half - 1, 1);
    for (int t = 0; t < frames; ++t) {
        for (int i = 0; i < half; ++i) {
            const double angle = t * std::exp(-step * i);
            positions[static_cast<std::size_t>(t) * d.width + i] = static_cast<float>(std::sin(angle));
            positions[static_cast<std::size_t>(t) * d.width + half + i] = static_cast<float>(std::cos(angle));
        }
    }
    writer.addFloat16("encoder.embed_positions.weight", {frames, d.width}, positions);
    for (int l = 0; l < d.encoderLayers; ++l) {
        const std::string p = "encoder.layers." + std::to_string(l);
        random.layerNorm(p + ".self_attn_layer_norm", d.width);
        random.attention(p + ".self_attn", d.width);
        random.layerNorm(p + ".final_layer_norm", d.width);
        random.mlp(p, d.width, d.ffnWidth);
    }
    random.layerNorm("encoder.layer_norm", d.width);
    d.audioEncoderManifest().write(folder);
    writer.write(folder / "weights.safetensors");
}

void writeDecoder(const std::filesystem::path& folder, const WhisperDimensions& d, std::uint32_t seed) {
    SafetensorsWriter writer;
    RandomWeights random(writer, seed);
    // No output projection is added to this file; the token embedding is the only tensor sized by
    // the vocabulary.
    random.normal("decoder.embed_tokens.weight", {d.vocabulary, d.width}, 0.0f, 0.5f);
    random.normal("decoder.embed_positions.weight", {d.positions, d.width}, 0.0f, 0.1f);
    for (int l = 0; l < d.decoderLayers; ++l) {
        const std::string p = "decoder.layers." + std::to_string(l);
        random.layerNorm(p + ".self_attn_layer_norm", d.width);
        random.attention(p + ".self_attn", d.width);
        random.layerNorm(p + ".encoder_attn_layer_norm", d.width);
        random.attention(p + ".encoder_attn", d.width);
        random.layerNorm(p + ".final_layer_norm", d.width);
        random.mlp(p, d.width, d.ffnWidth);
    }
    random.layerNorm("decoder.layer_norm", d.width);
    d.textDecoderManifest().write(folder);
    writer.write(folder / "weights.safetensors");
}

// Runs the decoder over the prompt [start of transcript, language, task] (just
// [start of transcript] for an English-only model) against a silent encoder
// output and keeps the caches of those positions, for both tasks and every language.
void writePrefill(const std::filesystem::path& folder, const std::filesystem::path& decoderFolder,
                  const WhisperDimensions& d, const WhisperVocabulary& vocabulary) {
    // Needs the decoder's manifest and weights complete on disk.
    const auto decoder = MLModel::load(decoderFolder);
    const bool multilingual = vocabulary.isMultilingual();
    const int prefillLength = multilingual ? 3 : 1;
    const int languageCount = multilingual ? static_cast<int>(vocabulary.languages.size()) : 1;
    // The caches stack all decoder layers along one axis: width 32 with 2 layers gives 64 rows,
    // each with `s` positions.
    const int e = d.width * d.decoderLayers;
    const int s = d.maxTokenContext;
    // The values of one task and language pair: 64 rows by 3 prompt positions are 192.
    const std::size_t block = static_cast<std::size_t>(e) * prefillLength;
    std::vector<float> keyTable(2 * static_cast<std::size_t>(languageCount) * block);
    std::vector<float> valueTable(keyTable.size());
    const MLMultiArray silence({1, d.width, 1, d.encoderFrames}, MLMultiArrayDataType::Float16);

    // Task 0 is transcribe and task 1 translate. An English-only prompt holds neither, so both
    // tasks then store the same values.
    for (int task = 0; task < 2; ++task) {
        for (int language = 0; language < languageCount; ++language) {
            std::vector<int> prompt{vocabulary.startOfTranscript};
            if (multilingual) {
                prompt.push_back(vocabulary.languageBegin + language);
                prompt.push_back(task == 1 ? vocabulary.translate : vocabulary.transcribe);
            }
            // Fresh caches and padding for each prompt, so that nothing of the previous language
            // or task is visible to this one.
            auto keyCache = MLMultiArray::initFilled({1, e, 1, s}, MLMultiArrayDataType::Float16, 0.0f);
            auto valueCache = MLMultiArray::initFilled({1, e, 1, s}, MLMultiArrayDataType::Float16, 0.0f);
            auto padding = MLMultiArray::initFilled({1, s}, MLMultiArrayDataType::Float16, -10000.0f);
            // Positions run in order, one token per prediction, because a step reads the keys and
            // values the earlier steps put in the caches.
            for (int position = 0; position < prefillLength; ++position) {
                auto updateMask = MLMultiArray::initFilled({1, s}, MLMultiArrayDataType::Int32, 0);
                // The update mask is rebuilt with a single 1 at the current position, while the
                // padding lives outside this loop: a position opened with 0 stays open for the
                // following steps, and the rest keep -10000.
                updateMask.setNumber(static_cast<std::size_t>(position), 1);
                padding.setNumber(static_cast<std::size_t>(position), 0);
                MLDictionaryFeatureProvider input;
                input.set("input_ids", MLFeatureValue(MLMultiArray::initInt32({prompt[static_cast<std::size_t>(position)]}, 1)));
                input.set("cache_length", MLFeatureValue(MLMultiArray::initInt32({position}, 1)));
                input.set("key_cache", MLFeatureValue(keyCache));
                input.set("value_cache", MLFeatureValue(valueCache));
                input.set("kv_cache_update_mask", MLFeatureValue(updateMask));
                input.set("encoder_output_embeds", MLFeatureValue(silence));
                input.set("decoder_key_padding_mask", MLFeatureValue(padding));
                const auto output = decoder->prediction(input);
                const auto keys = output->featureValue("key_cache_updates")->multiArrayValue()->toFloatVector();
                const auto values = output->featureValue("value_cache_updates")->multiArrayValue()->toFloatVector();
                // Blocks are ordered by task, then language: with 10 languages, task 1 and
                // language 2 start at block 12.
                const std::size_t tableStart = (static_cast<std::size_t>(task) * languageCount + language) * block;
                for (int row = 0; row < e; ++row) {
                    // A prediction returns one value per row; it goes into column `position`, and
                    // rows are `s` apart.
                    keyCache.setNumber(static_cast<std::size_t>(row) * s + position, keys[static_cast<std::size_t>(row)]);
                    valueCache.setNumber(static_cast<std::size_t>(row) * s + position, values[static_cast<std::size_t>(row)]);
                    // Stored as the half floats the caches hold.
                    keyTable[tableStart + static_cast<std::size_t>(row) * prefillLength + position] =
                        static_cast<float>(keyCache.number(static_cast<std::size_t>(row) * s + position));
                    // The table keeps only the prompt's columns, so its rows are prefillLength
                    // apart instead of `s`.
                    valueTable[tableStart + static_cast<std::size_t>(row) * prefillLength + position] =
                        static_cast<float>(valueCache.number(static_cast<std::size_t>(row) * s + position));
                }
            }
        }
    }
    SafetensorsWriter writer;
    // The shape must follow the order of the index computed above: task, language, row, position.
    writer.addFloat16("key_cache_prefill", {2, languageCount, e, prefillLength}, keyTable);
    writer.addFloat16("value_cache_prefill", {2, languageCount, e, prefillLength}, valueTable);
    // An English-only model has no language tokens; it is described as one language starting at
    // the token after the start of transcript.
    d.prefillManifest(prefillLength, multilingual ? vocabulary.languageBegin : vocabulary.startOfTranscript + 1, languageCount)
        .write(folder);
    writer.write(folder / "weights.safetensors");
}

}  // namespace

void writeTinyModel(const std::filesystem::path& folder, const TinyModelOptions& options) {
    const WhisperDimensions& d = options.dimensions;
    // Looked up before anything is created, so an unsupported vocabulary size leaves no folder
    // behind.
    const WhisperVocabulary vocabulary = WhisperVocabulary::forSize(d.vocabulary);
    std::filesystem::create_directories(folder);
    d.melSpectrogramManifest().write(folder / "MelSpectrogram.mlmodelc");
    writeEncoder(folder / "AudioEncoder.mlmodelc", d, options.seed);
    // A seed of its own, so the decoder does not repeat the encoder's random stream.
    writeDecoder(folder / "TextDecoder.mlmodelc", d, options.seed + 1);
    if (options.withPrefill) {
        writePrefill(folder / "TextDecoderContextPrefill.mlmodelc", folder / "TextDecoder.mlmodelc", d, vocabulary);
    }
    if (options.withTokenizer) {
        writeTokenizerJson(folder / "tokenizer.json", vocabulary);
        writeJsonFile(folder / "config.json", whisperConfigJson(d));
    }
}

}  // namespace murmelo::tools
