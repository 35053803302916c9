#pragma once

// Public-layout Whisper checkpoints with random weights of small dimensions, made in tests:
// config.json, generation_config.json, tokenizer.json, optionally tokenizer_config.json, and
// "model."-prefixed weights in model.safetensors or in shards named by
// model.safetensors.index.json.

#include <cstdint>
#include <map>
#include <string>

namespace tandro::test {

struct TestCheckpointOptions {
    int width = 64;
    int layers = 2;
    int heads = 2;
    int ffnWidth = 128;
    int melBins = 80;
    int vocabulary = 51865;
    int shards = 1;          // more than one: model-0000N-of-0000M.safetensors plus the index
    bool float16 = false;    // stored tensor type: F16, else F32
    bool tokenizerConfig = true;
    std::uint32_t seed = 1;
};

// File name -> content.
std::map<std::string, std::string> makeTestCheckpoint(const TestCheckpointOptions& options = {});

}  // namespace tandro::test
