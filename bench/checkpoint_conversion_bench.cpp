// Memory and time of converting a public Whisper checkpoint into a model folder, at the small and
// medium geometries, from random F32 weights in the public layout (as the public small.en and
// medium.en checkpoints store them: about 1 GB and 3 GB).
//
// Each conversion runs in a child process, so that `peak_rss_mb` is the conversion's own peak
// resident memory (the child's maximum resident set), untouched by writing the checkpoint or by
// anything else this program did. Target: medium below 1000 MB.
//
// The checkpoint and the model folder are written under the system's temporary folder (medium:
// about 3 GB and 1.5 GB) and removed again.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/model_repository/whisper_checkpoint_converter.h"
#include "tests/support/temp_dir.h"
#include "tools/random_whisper_checkpoint.h"

namespace {

namespace fs = std::filesystem;
using tandro::WhisperDimensions;

WhisperDimensions geometry(int width, int layers, int heads) {
    WhisperDimensions d;
    d.width = width;
    d.encoderLayers = layers;
    d.decoderLayers = layers;
    d.encoderHeads = heads;
    d.decoderHeads = heads;
    d.ffnWidth = 4 * width;
    d.vocabulary = 51864;  // English-only, as small.en and medium.en
    return d;
}

std::uintmax_t folderBytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

void BM_CheckpointConversion(benchmark::State& state, WhisperDimensions d) {
    tandro::test::TempDir folder;
    const fs::path checkpoint = folder / "checkpoint";
    const fs::path output = folder / "model";
    murmelo::tools::writeRandomWhisperCheckpoint(checkpoint, d);
    long peakKilobytes = 0;
    for (auto _ : state) {
        fs::remove_all(output);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            int status = 0;
            try {
                tandro::convertWhisperCheckpoint(checkpoint, output);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "conversion failed: %s\n", e.what());
                status = 1;
            }
            ::_exit(status);
        }
        int status = 0;
        struct rusage usage {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the conversion failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peakKilobytes = std::max(peakKilobytes, usage.ru_maxrss);
    }
    state.counters["peak_rss_mb"] = static_cast<double>(peakKilobytes) / 1024.0;
    state.counters["checkpoint_mb"] = static_cast<double>(folderBytes(checkpoint)) / 1e6;
    if (fs::exists(output)) state.counters["model_mb"] = static_cast<double>(folderBytes(output)) / 1e6;
}

BENCHMARK_CAPTURE(BM_CheckpointConversion, small, geometry(768, 12, 12))
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CheckpointConversion, medium, geometry(1024, 24, 16))
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
