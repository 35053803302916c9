#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/model_repository/whisper_dimensions.h"
#include "tools/small_whisper_dimensions.h"

namespace murmelo::tools {

using tandro::WhisperDimensions;

enum class CheckpointPrecision { float32, float16 };

struct WhisperCheckpointOptions {
    // Real window and frame geometry (3000 mel frames, 1500 encoder frames, 448
    // decoder positions) with small widths by default.
    WhisperDimensions dimensions = smallWhisperDimensions(64);
    std::uint32_t seed = 1;
    CheckpointPrecision precision = CheckpointPrecision::float32;
    // 1 writes model.safetensors; more writes model-0000N-of-0000M.safetensors
    // and model.safetensors.index.json.
    int shards = 1;
    // When set, the decoder is built so that greedy decoding of any audio with
    // the engine's default options writes this sentence (see writeWhisperCheckpoint).
    std::optional<std::string> sentence;
    // Where the sentence's closing timestamp puts the end of its segment.
    float sentenceEndSeconds = 1.0f;
    // When set with a sentence, the decoder is unsure of the sentence's first token (its first
    // word, or that word's first piece): that token stays the most likely one but gets about this
    // log-probability, the rest spread evenly over the vocabulary. Every later token stays near
    // certain. Between -log(vocabulary) and 0.
    std::optional<float> firstWordLogProb;
    // Some published checkpoints leave tokenizer_config.json out.
    bool tokenizerConfig = true;
    // Some store the tied output projection as well, as "proj_out.weight" (a copy of the token
    // embedding).
    bool storeOutputProjection = false;
};

struct WrittenCheckpoint {
    std::vector<std::string> files;  // file names inside the folder, sorted
    // The decoder's designed sequence (empty without a sentence): start of
    // transcript, language and task (multilingual vocabularies), <|0.00|>, the
    // sentence's tokens, the closing timestamp, end of text.
    std::vector<int> tokens;
};

// Writes a Whisper checkpoint in the model hub's public layout into `folder`:
// config.json, generation_config.json, tokenizer.json, tokenizer_config.json (unless
// left out) and the weights under the public tensor names ("model.encoder.conv1.weight",
// ..., "model.decoder.layer_norm.bias"; the output projection is tied to the token
// embedding and stored only when asked). Every weight is a half-float value, so F32 and F16
// checkpoints of one seed hold the same numbers.
//
// With a sentence the decoder speaks it: every block's output projections
// (self-attention, cross-attention, fc2) are near zero, so the residual stream at
// position p is the embedding of the input token plus the embedding of position
// p; the tokens of the sequence get orthogonal embeddings and position p carries a
// large multiple of the embedding of the token due at p + 1, so the final layer
// norm and the tied output projection make that token the clear argmax (no-speech
// probability near 0, log-probabilities near 0). The sequence relies on the
// engine's prompt without earlier-text or prefix tokens: its positions are fixed.
// With a first-word log-probability, the position before the first word cancels its input
// token's embedding and carries the first word's direction beside a direction no token has, in
// the proportion that gives the first word the logit of that log-probability.
//
// Throws std::invalid_argument for an unsupported vocabulary, a bad shard count, a
// sentence with special tokens or more distinct tokens than the width allows, a
// first-word log-probability out of its range or without a sentence, or
// one too long for the decoder's positions (the JSON files may already be written
// then); std::runtime_error or MLError on write failures.
WrittenCheckpoint writeWhisperCheckpoint(const std::filesystem::path& folder, const WhisperCheckpointOptions& options = {});

// The same checkpoint as file name -> content, for serving it from memory. It is written
// into a private temporary folder that is removed again. Throws as writeWhisperCheckpoint.
std::map<std::string, std::string> whisperCheckpointFiles(const WhisperCheckpointOptions& options = {});

}  // namespace murmelo::tools
