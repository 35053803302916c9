// Converts a public Whisper checkpoint folder (config.json, model.safetensors or its shards)
// into a model folder the engine loads.
//   convert_whisper_checkpoint <checkpoint folder> <output folder>
#include <iostream>

#include "platform/model_repository/whisper_checkpoint_converter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: convert_whisper_checkpoint <checkpoint folder> <output folder>\n";
        return 2;
    }
    try {
        tandro::convertWhisperCheckpoint(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "convert_whisper_checkpoint: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Wrote " << argv[2] << "\n";
    return 0;
}
