// Writes a tiny random-weight model folder for tests and experiments.
//   make_tiny_model <folder> [--vocabulary 51864|51865|51866] [--mel-bins 80|128]
//                   [--width N] [--layers N] [--heads N] [--seed N] [--no-prefill]
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/tiny_model_generator.h"

// The folder always comes first, so options are read from index 2. Exits with 2 for wrong usage, 1
// when writing fails and 0 on success.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: make_tiny_model <folder> [--vocabulary N] [--mel-bins N] [--width N] [--layers N] "
                     "[--heads N] [--seed N] [--no-prefill]\n";
        return 2;
    }
    murmelo::tools::TinyModelOptions options;
    auto& d = options.dimensions;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        // Consumes the argument after the flag by advancing the loop's own `i`, so a branch may
        // call it only once; the chained assignments below reuse one result for that reason.
        auto value = [&]() -> int {
            if (i + 1 >= argc) {
                std::cerr << flag << " needs a value\n";
                std::exit(2);
            }
            return std::atoi(argv[++i]);
        };
        // Some flags move dependent sizes along. --width 64 also sets the feed-forward width to
        // 256, and --layers 3 puts the alignment head at {2, 0}, since a pair left from the
        // default layers could name a layer that no longer exists.
        if (flag == "--vocabulary") d.vocabulary = value();
        else if (flag == "--mel-bins") d.melBins = value();
        else if (flag == "--width") { d.width = value(); d.ffnWidth = 4 * d.width; }
        else if (flag == "--layers") { d.encoderLayers = d.decoderLayers = value(); d.alignmentHeads = {{d.decoderLayers - 1, 0}}; }
        else if (flag == "--heads") d.encoderHeads = d.decoderHeads = value();
        else if (flag == "--seed") options.seed = static_cast<std::uint32_t>(value());
        else if (flag == "--no-prefill") options.withPrefill = false;
        else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    try {
        murmelo::tools::writeTinyModel(argv[1], options);
    } catch (const std::exception& e) {
        std::cerr << "make_tiny_model: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Wrote " << argv[1] << "\n";
    return 0;
}
