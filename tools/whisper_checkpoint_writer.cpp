/*
 * Writes a Whisper checkpoint in the public layout with generated weights, and can shape the
 * decoder so that it writes a given sentence. The tokenizer is written first because the sentence
 * is encoded with it; the resulting token sequence goes to writeDecoder, which makes each position
 * point at the next token. All tensors gather in one Weights object, drawn from a single random
 * engine, and are only then written as one file or as shards with an index. Without a sentence the
 * sequence is empty and the decoder is plain noise.
 */
#include "tools/whisper_checkpoint_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "platform/ml/float16.h"
#include "platform/ml/safetensors_writer.h"
#include "platform/tokenizer/bpe_tokenizer.h"
#include "tools/whisper_config_json.h"
#include "tools/whisper_vocabulary.h"

namespace murmelo::tools {

namespace fs = std::filesystem;

namespace {

// How far the designed next token's logit stands above everything else: its
// logit is about kTargetLogit, the input token's about kTargetLogit / kPositionGain,
// every other token's near 0.
constexpr float kTargetLogit = 30.0f;
// The position vector is 10 times as long as the token's embedding it is added to. After the final
// norm the next token's logit is 30 * 10 / sqrt(101), about 29.85, and the input token's about
// 2.99.
constexpr float kPositionGain = 10.0f;

struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// Every value is rounded to the nearest half float, so the precision a checkpoint
// is stored in changes its bytes but never its numbers.
class Weights {
public:
    // One engine serves all draws, so the same seed and the same order of calls give the same
    // checkpoint.
    explicit Weights(std::uint32_t seed) : engine_(seed) {}

    // Storing a name again replaces its tensor.
    void set(const std::string& name, std::vector<std::int64_t> shape, std::vector<float> values) {
        for (float& v : values) v = halfToFloat(floatToHalf(v));
        tensors_[name] = Tensor{std::move(shape), std::move(values)};
    }
    // Returns the values without storing them, so that a caller can overwrite some rows before
    // they are rounded by set().
    std::vector<float> normalValues(std::size_t count, float mean, float deviation) {
        std::normal_distribution<float> distribution(mean, deviation);
        std::vector<float> values(count);
        for (auto& v : values) v = distribution(engine_);
        return values;
    }
    void normal(const std::string& name, std::vector<std::int64_t> shape, float mean, float deviation) {
        std::size_t count = 1;
        for (auto d : shape) count *= static_cast<std::size_t>(d);
        set(name, std::move(shape), normalValues(count, mean, deviation));
    }
    // Takes nothing from the random engine.
    void constant(const std::string& name, std::vector<std::int64_t> shape, float value) {
        std::size_t count = 1;
        for (auto d : shape) count *= static_cast<std::size_t>(d);
        set(name, std::move(shape), std::vector<float>(count, value));
    }
    // `outputScale` below 1 makes a near-zero projection, whose bias is then zero.
    void linear(const std::string& prefix, int out, int in, bool bias = true, float outputScale = 1.0f) {
        // For 64 inputs the deviation is 0.125, or 0.000125 with an outputScale of 0.001.
        normal(prefix + ".weight", {out, in}, 0.0f, outputScale / std::sqrt(static_cast<float>(in)));
        if (!bias) return;
        if (outputScale < 1.0f) constant(prefix + ".bias", {out}, 0.0f);
        else normal(prefix + ".bias", {out}, 0.0f, 0.02f);
    }
    void layerNorm(const std::string& prefix, int width) {
        normal(prefix + ".weight", {width}, 1.0f, 0.1f);
        normal(prefix + ".bias", {width}, 0.0f, 0.05f);
    }
    // The public layout: keys carry no bias.
    void attention(const std::string& prefix, int width, float outputScale) {
        linear(prefix + ".q_proj", width, width);
        linear(prefix + ".k_proj", width, width, false);
        linear(prefix + ".v_proj", width, width);
        // Only this last projection is scaled: its result is what the block adds to the residual
        // stream, while queries, keys and values stay inside the block.
        linear(prefix + ".out_proj", width, width, true, outputScale);
    }
    void mlp(const std::string& prefix, int width, int ffn, float outputScale) {
        linear(prefix + ".fc1", ffn, width);
        // fc2 is the one that reaches the residual stream, so it alone takes the scale.
        linear(prefix + ".fc2", width, ffn, true, outputScale);
    }

    // Stores the token embedding once more as the output projection.
    void tieOutputProjection() { tensors_["proj_out.weight"] = tensors_.at("model.decoder.embed_tokens.weight"); }

    // The map is sorted by name, which fixes the order of tensors in the files and their division
    // into shards.
    const std::map<std::string, Tensor>& tensors() const { return tensors_; }
    std::mt19937& engine() { return engine_; }

private:
    std::mt19937 engine_;
    std::map<std::string, Tensor> tensors_;
};

// Runs before the decoder on the same engine, so with equal seed and dimensions the encoder's
// weights do not depend on the sentence.
void writeEncoder(Weights& w, const WhisperDimensions& d) {
    w.normal("model.encoder.conv1.weight", {d.width, d.melBins, 3}, 0.0f, 1.0f / std::sqrt(3.0f * d.melBins));
    w.normal("model.encoder.conv1.bias", {d.width}, 0.0f, 0.02f);
    w.normal("model.encoder.conv2.weight", {d.width, d.width, 3}, 0.0f, 1.0f / std::sqrt(3.0f * d.width));
    w.normal("model.encoder.conv2.bias", {d.width}, 0.0f, 0.02f);
    // Sinusoidal positions, as the original network uses.
    std::vector<float> positions(static_cast<std::size_t>(d.encoderFrames) * d.width);
    const int half = d.width / 2;
    // The angle per frame falls from 1 at i = 0 to 1/10000 at i = half - 1; with half at 1 the
    // divisor is kept at 1.
    const double step = std::log(10000.0) / std::max(half - 1, 1);
    for (int t = 0; t < d.encoderFrames; ++t) {
        for (int i = 0; i < half; ++i) {
            const double angle = t * std::exp(-step * i);
            positions[static_cast<std::size_t>(t) * d.width + i] = static_cast<float>(std::sin(angle));
            positions[static_cast<std::size_t>(t) * d.width + half + i] = static_cast<float>(std::cos(angle));
        }
    }
    w.set("model.encoder.embed_positions.weight", {d.encoderFrames, d.width}, std::move(positions));
    for (int l = 0; l < d.encoderLayers; ++l) {
        const std::string p = "model.encoder.layers." + std::to_string(l);
        w.layerNorm(p + ".self_attn_layer_norm", d.width);
        w.attention(p + ".self_attn", d.width, 1.0f);
        w.layerNorm(p + ".final_layer_norm", d.width);
        w.mlp(p, d.width, d.ffnWidth, 1.0f);
    }
    w.layerNorm("model.encoder.layer_norm", d.width);
}

// `count` orthonormal vectors of `width` components, each orthogonal to the
// all-ones vector so that a layer norm's mean removal leaves them unchanged.
std::vector<std::vector<double>> orthonormalDirections(int count, int width, std::mt19937& engine) {
    // Works by Gram-Schmidt: random vectors are drawn and lose their share along the ones already
    // kept. At most width - 1 directions exist beside the all-ones one; asking for more would
    // never end, so callers check the count first.
    const auto w = static_cast<std::size_t>(width);
    // The scaled all-ones vector is the first member, which makes the later ones sum to zero. It
    // is dropped before returning, hence the count + 1 below.
    std::vector<std::vector<double>> basis{std::vector<double>(w, 1.0 / std::sqrt(width))};
    std::normal_distribution<double> distribution(0.0, 1.0);
    while (static_cast<int>(basis.size()) < count + 1) {
        std::vector<double> v(w);
        for (auto& x : v) x = distribution(engine);
        for (const auto& b : basis) {
            double dot = 0;
            // The dot product uses `v` as already reduced by the earlier vectors, which keeps
            // rounding errors smaller than projecting the first draw each time.
            for (std::size_t i = 0; i < w; ++i) dot += v[i] * b[i];
            for (std::size_t i = 0; i < w; ++i) v[i] -= dot * b[i];
        }
        double norm = 0;
        for (double x : v) norm += x * x;
        norm = std::sqrt(norm);
        // A draw that lies almost inside the span so far would be mostly rounding error once
        // scaled up, so another is drawn.
        if (norm < 1e-6) continue;
        for (auto& x : v) x /= norm;
        basis.push_back(std::move(v));
    }
    basis.erase(basis.begin());
    return basis;
}

// The logit that gives a token this log-probability when every other one of `vocabulary`
// tokens has a logit of 0.
double logitForLogProb(double logProb, int vocabulary) {
    // Solves p = e^x / (e^x + vocabulary - 1) for x. A log-probability of -1 among 51865 tokens
    // gives p = 0.368 and a logit of about 10.3.
    const double p = std::exp(logProb);
    return std::log((vocabulary - 1) * p / (1.0 - p));
}

// A step of the designed sequence whose next token gets a lower logit than kTargetLogit.
struct UnsureStep {
    std::size_t position;  // the position predicting the token
    double logit;
};

// An empty sequence gives ordinary random weights. Otherwise the sequence must fit the decoder's
// positions, and its distinct tokens, plus one for an unsure step, must not exceed width - 1; the
// callers check this.
void writeDecoder(Weights& w, const WhisperDimensions& d, const std::vector<int>& sequence,
                  std::optional<UnsureStep> unsure = std::nullopt) {
    const bool speaks = !sequence.empty();
    const std::size_t width = static_cast<std::size_t>(d.width);
    std::vector<float> tokens, positions;
    if (!speaks) {
        tokens = w.normalValues(static_cast<std::size_t>(d.vocabulary) * width, 0.0f, 0.5f);
        positions = w.normalValues(static_cast<std::size_t>(d.positions) * width, 0.0f, 0.1f);
    } else {
        const float rootWidth = std::sqrt(static_cast<float>(d.width));
        // Tokens outside the sequence get rows of length about 0.1. Against a normalised vector of
        // length sqrt(width) their logits spread by only about 0.1 around 0.
        tokens = w.normalValues(static_cast<std::size_t>(d.vocabulary) * width, 0.0f, 0.1f / rootWidth);
        positions = w.normalValues(static_cast<std::size_t>(d.positions) * width, 0.0f, 0.01f);
        // The set removes repeats, so a token used twice in the sentence owns a single direction:
        // the sequence 5, 9, 5 needs two.
        const std::set<int> seen(sequence.begin(), sequence.end());
        const std::vector<int> distinct(seen.begin(), seen.end());
        // One direction more, owned by no token, for an unsure step.
        const auto directions =
            orthonormalDirections(static_cast<int>(distinct.size()) + (unsure ? 1 : 0), d.width, w.engine());
        // A unit direction u scaled by c: the final layer norm turns c * u into
        // sqrt(width) * u, whose product with the tied projection's row c * u is c * sqrt(width).
        const double scale = kTargetLogit / rootWidth;
        std::map<int, std::size_t> directionOf;
        for (std::size_t k = 0; k < distinct.size(); ++k) {
            directionOf[distinct[k]] = k;
            for (std::size_t i = 0; i < width; ++i) {
                // The row serves twice, as the token's input embedding and as its row in the
                // output projection.
                tokens[static_cast<std::size_t>(distinct[k]) * width + i] = static_cast<float>(scale * directions[k][i]);
            }
        }
        // Position p predicts token p + 1: for A, B, C position 0 points at B and position 1 at C.
        // The last token predicts nothing, so its position and the ones after it keep their small
        // random values.
        for (std::size_t p = 0; p + 1 < sequence.size(); ++p) {
            const auto& next = directions[directionOf.at(sequence[p + 1])];
            for (std::size_t i = 0; i < width; ++i) {
                positions[p * width + i] = static_cast<float>(kPositionGain * scale * next[i]);
            }
        }
        if (unsure) {
            // Its input token's embedding is cancelled, and what is left is the first word's
            // direction and the unowned one in the share `f`: after the final norm the first
            // word's logit is kTargetLogit * f and every other token's stays near 0.
            const double f = unsure->logit / kTargetLogit;
            // Replaces what the loop above stored for this position. The logit must lie below
            // kTargetLogit, or the square root below has no real value.
            const auto& word = directions[directionOf.at(sequence[unsure->position + 1])];
            const auto& input = directions[directionOf.at(sequence[unsure->position])];
            const auto& unowned = directions.back();
            // Chosen so that f * f + rest * rest = 1: the mix has the length of a single direction
            // and the norm leaves the share `f` as it is. A logit of 10.3 gives f = 0.343 and rest
            // = 0.939.
            const double rest = std::sqrt(1.0 - f * f);
            for (std::size_t i = 0; i < width; ++i) {
                positions[unsure->position * width + i] =
                    static_cast<float>(scale * (kPositionGain * (f * word[i] + rest * unowned[i]) - input[i]));
            }
        }
    }
    w.set("model.decoder.embed_tokens.weight", {d.vocabulary, d.width}, std::move(tokens));
    w.set("model.decoder.embed_positions.weight", {d.positions, d.width}, std::move(positions));

    // Near-zero output projections leave the residual stream to the embeddings.
    const float outputScale = speaks ? 1e-3f : 1.0f;
    // The layers keep their full set of tensors in both cases; with a sequence they still compute,
    // but add almost nothing to the stream.
    for (int l = 0; l < d.decoderLayers; ++l) {
        const std::string p = "model.decoder.layers." + std::to_string(l);
        w.layerNorm(p + ".self_attn_layer_norm", d.width);
        w.attention(p + ".self_attn", d.width, outputScale);
        w.layerNorm(p + ".encoder_attn_layer_norm", d.width);
        w.attention(p + ".encoder_attn", d.width, outputScale);
        w.layerNorm(p + ".final_layer_norm", d.width);
        w.mlp(p, d.width, d.ffnWidth, outputScale);
    }
    if (speaks) {
        // The design relies on a plain normalisation: random gains or offsets here would bend the
        // directions and shift the logits.
        w.constant("model.decoder.layer_norm.weight", {d.width}, 1.0f);
        w.constant("model.decoder.layer_norm.bias", {d.width}, 0.0f);
    } else {
        w.layerNorm("model.decoder.layer_norm", d.width);
    }
}

// Adds the keys of a public checkpoint to the shared dimensions. torch_dtype has to name the
// precision that writeWeights stores.
nlohmann::json configJson(const WhisperDimensions& d, const WhisperVocabulary& v, CheckpointPrecision precision) {
    nlohmann::json json = whisperConfigJson(d);
    json.update({{"architectures", {"WhisperForConditionalGeneration"}},
                 {"model_type", "whisper"},
                 {"activation_function", "gelu"},
                 {"num_hidden_layers", d.encoderLayers},
                 {"max_length", d.positions},
                 {"scale_embedding", false},
                 {"is_encoder_decoder", true},
                 {"use_cache", true},
                 {"bos_token_id", v.endOfText},
                 {"eos_token_id", v.endOfText},
                 {"pad_token_id", v.endOfText},
                 {"decoder_start_token_id", v.startOfTranscript},
                 {"torch_dtype", precision == CheckpointPrecision::float16 ? "float16" : "float32"}});
    return json;
}

// Holds what decoding needs beyond the network's shape. Alignment heads are written as [layer,
// head] pairs.
nlohmann::json generationConfigJson(const WhisperDimensions& d, const WhisperVocabulary& v) {
    nlohmann::json heads = nlohmann::json::array();
    for (const auto& [layer, head] : d.alignmentHeads) heads.push_back({layer, head});
    nlohmann::json json{{"alignment_heads", heads},
                        {"bos_token_id", v.endOfText},
                        {"eos_token_id", v.endOfText},
                        {"pad_token_id", v.endOfText},
                        {"decoder_start_token_id", v.startOfTranscript},
                        {"no_timestamps_token_id", v.noTimestamps},
                        {"max_initial_timestamp_index", 50},
                        {"max_length", d.positions},
                        {"is_multilingual", v.isMultilingual()},
                        {"return_timestamps", false}};
    // Languages have consecutive ids in the order of the vocabulary's list, with keys such as
    // <|en|>. English-only models get neither map.
    if (v.isMultilingual()) {
        nlohmann::json languages = nlohmann::json::object();
        for (std::size_t i = 0; i < v.languages.size(); ++i) {
            languages["<|" + v.languages[i] + "|>"] = v.languageBegin + static_cast<int>(i);
        }
        json["lang_to_id"] = languages;
        json["task_to_id"] = {{"transcribe", v.transcribe}, {"translate", v.translate}};
    }
    return json;
}

nlohmann::json tokenizerConfigJson() {
    return {{"tokenizer_class", "WhisperTokenizer"},
            {"add_prefix_space", false},
            {"bos_token", "<|endoftext|>"},
            {"eos_token", "<|endoftext|>"},
            {"unk_token", "<|endoftext|>"},
            {"pad_token", "<|endoftext|>"},
            {"errors", "replace"},
            {"model_max_length", 1024}};
}

// The sequence the decoder is to write: the engine's prompt (start of transcript,
// language and task for multilingual vocabularies, <|0.00|>), the sentence, its
// closing timestamp and end of text.
std::vector<int> designedSequence(const fs::path& tokenizerFile, const WhisperVocabulary& v, const WhisperDimensions& d,
                                  const std::string& sentence, float endSeconds) {
    // Reads the tokenizer.json that has just been written, so the ids agree with the ones a reader
    // of the folder gets.
    const auto tokenizer = tandro::BpeTokenizer::fromFile(tokenizerFile);
    // Whisper writes a space before the first word.
    const std::vector<int> text = tokenizer->encode(" " + sentence);
    // The sentence itself is tested as well, because the added space could turn an empty one into
    // a token.
    if (sentence.empty() || text.empty()) throw std::invalid_argument("The sentence to speak is empty");
    for (int token : text) {
        // Ids from end of text upwards are special tokens; one of them inside the sentence would
        // be taken for a control token.
        if (token >= v.endOfText) throw std::invalid_argument("The sentence to speak holds special tokens: " + sentence);
    }
    // Timestamps count in steps of 0.02 seconds, so 2.5 seconds is step 125. Infinity and NaN
    // cannot be rounded and become 0, which the next test rejects.
    const long closing = std::isfinite(endSeconds) ? std::lround(endSeconds / 0.02f) : 0;
    // Step 0 is the opening timestamp, so the closing one starts at 1, and its id must still lie
    // inside the vocabulary.
    if (closing < 1 || v.timeBegin + closing >= v.size) {
        throw std::invalid_argument("The sentence must end between 0.02 and 30 seconds, not " + std::to_string(endSeconds));
    }
    std::vector<int> sequence;
    // At most six tokens surround the text: start, language, task, two timestamps and end of text.
    sequence.reserve(text.size() + 6);
    sequence.push_back(v.startOfTranscript);
    if (v.isMultilingual()) {
        sequence.push_back(v.languageBegin);  // "en"
        sequence.push_back(v.transcribe);
    }
    sequence.push_back(v.timeBegin);
    for (int token : text) sequence.push_back(token);
    sequence.push_back(v.timeBegin + static_cast<int>(closing));
    sequence.push_back(v.endOfText);

    // Each distinct token needs a direction of its own, and one dimension is lost to the all-ones
    // vector: a width of 64 carries 63 tokens.
    const std::set<int> distinct(sequence.begin(), sequence.end());
    if (static_cast<int>(distinct.size()) > d.width - 1) {
        throw std::invalid_argument("The sentence needs " + std::to_string(distinct.size()) +
                                    " distinct tokens; a width of " + std::to_string(d.width) + " holds at most " +
                                    std::to_string(d.width - 1));
    }
    // The engine keeps positions below its key-value cache length.
    if (static_cast<int>(sequence.size()) > std::min(d.positions, d.maxTokenContext - 1)) {
        throw std::invalid_argument("The sentence is too long for the decoder's positions");
    }
    return sequence;
}

// Counts from 1, with both numbers padded to five digits: the first of three is
// model-00001-of-00003.safetensors.
std::string shardName(int index, int count) {
    char name[64];
    std::snprintf(name, sizeof name, "model-%05d-of-%05d.safetensors", index, count);
    return name;
}

std::size_t storedBytes(const Tensor& tensor, CheckpointPrecision precision) {
    return tensor.values.size() * (precision == CheckpointPrecision::float16 ? 2 : 4);
}

// Returns the names of the files written, relative to the folder. A single shard gets the plain
// name and no index. More shards than tensors would leave some empty, so the caller refuses that
// beforehand.
std::vector<std::string> writeWeights(const fs::path& folder, const std::map<std::string, Tensor>& tensors,
                                      CheckpointPrecision precision, int shards) {
    auto add = [&](SafetensorsWriter& writer, const std::string& name, const Tensor& tensor) {
        if (precision == CheckpointPrecision::float16) writer.addFloat16(name, tensor.shape, tensor.values);
        else writer.addFloat32(name, tensor.shape, tensor.values);
    };
    if (shards == 1) {
        SafetensorsWriter writer;
        // The pt mark says that the tensors follow PyTorch's layout; Transformers looks for it
        // when loading.
        writer.setMetadata("format", "pt");
        for (const auto& [name, tensor] : tensors) add(writer, name, tensor);
        writer.write(folder / "model.safetensors");
        return {"model.safetensors"};
    }

    // Tensors in name order; the next shard begins once the bytes so far pass this
    // shard's equal share, or when the tensors left are just enough for one per shard.
    const auto shardCount = static_cast<std::size_t>(shards);
    std::size_t total = 0;
    // Tensor bytes only, without headers; the same sum becomes total_size in the index.
    for (const auto& [name, tensor] : tensors) total += storedBytes(tensor, precision);
    std::vector<std::vector<std::string>> groups(shardCount);
    std::size_t done = 0, index = 0, remaining = tensors.size();
    for (const auto& [name, tensor] : tensors) {
        // Multiplying instead of dividing avoids rounded shares. With two shards, sizes 60, 20, 20
        // move on after the first tensor, as 60 * 2 >= 100. Sizes 10, 10, 80 move on before the
        // third, because the one tensor left must fill the second shard. The test for an empty
        // group makes sure that no shard is skipped.
        if (index + 1 < shardCount && !groups[index].empty() &&
            (done * shardCount >= total * (index + 1) || remaining < shardCount - index)) {
            ++index;
        }
        groups[index].push_back(name);
        done += storedBytes(tensor, precision);
        --remaining;
    }

    std::vector<std::string> files;
    nlohmann::json weightMap = nlohmann::json::object();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string file = shardName(static_cast<int>(i) + 1, shards);
        SafetensorsWriter writer;
        writer.setMetadata("format", "pt");
        for (const auto& name : groups[i]) {
            add(writer, name, tensors.at(name));
            // The index maps each tensor to its shard, which is how a loader finds it.
            weightMap[name] = file;
        }
        writer.write(folder / file);
        files.push_back(file);
    }
    writeJsonFile(folder / "model.safetensors.index.json", {{"metadata", {{"total_size", total}}}, {"weight_map", weightMap}});
    files.push_back("model.safetensors.index.json");
    return files;
}

}  // namespace

// Returns the sorted names of the files and the designed tokens, which stay empty without a
// sentence. The sentence and first-word checks need the tokenizer, so they come after the first
// files: when one of them throws, those files remain in the folder.
WrittenCheckpoint writeWhisperCheckpoint(const fs::path& folder, const WhisperCheckpointOptions& options) {
    const WhisperDimensions& d = options.dimensions;
    const WhisperVocabulary vocabulary = WhisperVocabulary::forSize(d.vocabulary);
    // Zero and negative heads are ruled out before the remainders are taken, since a remainder by
    // zero is undefined.
    if (d.width <= 0 || d.encoderHeads <= 0 || d.decoderHeads <= 0 || d.width % d.encoderHeads != 0 ||
        d.width % d.decoderHeads != 0) {
        throw std::invalid_argument("The width must be a multiple of the attention heads");
    }
    // Encoder: 2 convolutions and their biases, positions, a final norm (2); per layer
    // 2 norms (4), attention (7), mlp (4). Decoder: 2 embeddings, a final norm (2); per
    // layer 3 norms (6), 2 attentions (14), mlp (4). A stored output projection is one more.
    const std::size_t tensorCount = 7 + 15 * static_cast<std::size_t>(d.encoderLayers) + 4 +
                                    24 * static_cast<std::size_t>(d.decoderLayers) + (options.storeOutputProjection ? 1 : 0);
    if (options.shards < 1 || static_cast<std::size_t>(options.shards) > tensorCount) {
        throw std::invalid_argument("A checkpoint is written in 1 to " + std::to_string(tensorCount) + " shards, not " +
                                    std::to_string(options.shards));
    }

    fs::create_directories(folder);
    WrittenCheckpoint written;
    writeTokenizerJson(folder / "tokenizer.json", vocabulary);
    if (options.tokenizerConfig) writeJsonFile(folder / "tokenizer_config.json", tokenizerConfigJson());
    writeJsonFile(folder / "config.json", configJson(d, vocabulary, options.precision));
    writeJsonFile(folder / "generation_config.json", generationConfigJson(d, vocabulary));
    written.files = {"config.json", "generation_config.json", "tokenizer.json"};
    if (options.tokenizerConfig) written.files.push_back("tokenizer_config.json");
    if (options.sentence) {
        written.tokens = designedSequence(folder / "tokenizer.json", vocabulary, d, *options.sentence, options.sentenceEndSeconds);
    }

    std::optional<UnsureStep> unsure;
    if (options.firstWordLogProb) {
        const float logProb = *options.firstWordLogProb;
        if (!options.sentence) throw std::invalid_argument("A first-word log-probability needs a sentence");
        // At -log(vocabulary), about -10.86 for 51865 tokens, all tokens are equally likely and
        // the logit is 0; above it the first word still leads. Written as a negated range so that
        // NaN is refused too.
        if (!(logProb < 0.0f && logProb > -std::log(static_cast<float>(d.vocabulary)))) {
            throw std::invalid_argument("The first word's log-probability must lie between -log(vocabulary) and 0, not " +
                                        std::to_string(logProb));
        }
        const double logit = logitForLogProb(logProb, d.vocabulary);
        // Keeps the share `f` in writeDecoder below 1.
        if (!(logit < kTargetLogit)) {
            throw std::invalid_argument("The first word's log-probability is too close to 0: " + std::to_string(logProb));
        }
        const std::set<int> distinct(written.tokens.begin(), written.tokens.end());
        // The unowned direction takes one more place: a width of 64 leaves room for 62 distinct
        // tokens.
        if (static_cast<int>(distinct.size()) + 1 > d.width - 1) {
            throw std::invalid_argument("An unsure first word needs a direction more than the width holds");
        }
        // <|0.00|> is the last prompt token: its position predicts the first word.
        const auto at = std::find(written.tokens.begin(), written.tokens.end(), vocabulary.timeBegin);
        // The first match is the prompt's own: text ids lie below the special tokens, and the
        // closing timestamp is at least one step later.
        unsure = UnsureStep{static_cast<std::size_t>(at - written.tokens.begin()), logit};
    }

    Weights weights(options.seed);
    writeEncoder(weights, d);
    writeDecoder(weights, d, written.tokens, unsure);
    // Comes after writeDecoder, because it copies the finished embedding and throws if there is
    // none yet.
    if (options.storeOutputProjection) weights.tieOutputProjection();
    const auto weightFiles = writeWeights(folder, weights.tensors(), options.precision, options.shards);
    written.files.insert(written.files.end(), weightFiles.begin(), weightFiles.end());
    std::sort(written.files.begin(), written.files.end());
    return written;
}

// Gives the checkpoint as file contents by name: it is written to a temporary folder, read back
// and the folder removed. All files are held in memory at once, so this suits small dimensions.
std::map<std::string, std::string> whisperCheckpointFiles(const WhisperCheckpointOptions& options) {
    std::string pattern = (fs::temp_directory_path() / "whisper-checkpoint-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // pattern then holds the real folder name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("Could not make a folder in " + fs::temp_directory_path().string());
    const fs::path folder = pattern;
    // Removes the folder on leaving the function, also when writing or reading throws. The error
    // code keeps remove_all from throwing out of the destructor.
    struct Removal {
        fs::path folder;
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removal{folder};
    std::map<std::string, std::string> files;
    for (const auto& name : writeWhisperCheckpoint(folder, options).files) {
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // Copying an empty stream buffer sets the fail bit of `content`, so an empty file counts
        // as unreadable as well.
        if (!in || !content) throw std::runtime_error("Could not read " + (folder / name).string());
        files[name] = std::move(content).str();
    }
    return files;
}

}  // namespace murmelo::tools
