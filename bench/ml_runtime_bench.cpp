// Speed and memory of the CPU model runtime with the real dimensions of Whisper
// tiny, base and small (random weights), at 2 and 8 threads. Every figure is a
// ratio to what the same run measures of the machine, so runs on different or
// busy machines stay comparable:
//
//   encoder_vs_sgemm      encoder GFLOP/s / OpenBLAS sgemm GFLOP/s on the encoder's
//                         largest product (1500 x width -> 1500 x 4 width), same
//                         thread count. Target: at least 0.75.
//   decoder_vs_bandwidth  decoder step time / time to stream the bytes a step must
//                         read (F16 weights used per token, the filled F16 caches and
//                         the F16 cross-attention keys and values) with the same
//                         thread count. Target: at most 1.3.
//   rss_vs_weights        peak resident memory of a process that loads the model and
//                         transcribes one window / size of the F16 weight files.
//                         Target: at most 1.25.
//   load_vs_read          encoder + decoder load time / time to read their weight
//                         files once more from the page cache. Target: at most 2.
//   chunk_seconds         one 3-second chunk (mel, encoder, 10 decoder steps) with
//                         small at 2 threads. Target: under 3 s.
//
// `ml_runtime_bench --rss-probe <model folder> <threads>` is the child process of
// rss_vs_weights; it prints its peak resident set in bytes.
#include <benchmark/benchmark.h>

#include <cblas.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/compute_pool.h"
#include "platform/ml/float16.h"
#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/ml_model.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

namespace {

using namespace murmelo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Geometry {
    const char* name;
    int width, layers, heads;
};
const Geometry kGeometries[] = {{"tiny", 384, 4, 6}, {"base", 512, 6, 8}, {"small", 768, 12, 12}};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

tools::WhisperDimensions dimensionsOf(const Geometry& g) {
    tools::WhisperDimensions d;
    d.width = g.width;
    d.encoderLayers = d.decoderLayers = g.layers;
    d.encoderHeads = d.decoderHeads = g.heads;
    d.ffnWidth = 4 * g.width;
    d.alignmentHeads = {{g.layers - 1, 0}};
    return d;
}

// Model folders are written once per geometry for the whole run.
fs::path modelFolder(int index) {
    static tandro::test::TempDir folder;
    static std::map<int, fs::path> written;
    if (const auto it = written.find(index); it != written.end()) return it->second;
    tools::TinyModelOptions options;
    options.dimensions = dimensionsOf(kGeometries[index]);
    options.withPrefill = false;
    options.withTokenizer = false;
    const fs::path path = folder / kGeometries[index].name;
    tools::writeTinyModel(path, options);
    return written.emplace(index, path).first->second;
}

std::vector<float> noise(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (auto& s : samples) s = value(random);
    return samples;
}

MLMultiArray output(const std::shared_ptr<MLFeatureProvider>& provider, const std::string& name) {
    return *provider->featureValue(name)->multiArrayValue();
}

struct Models {
    std::shared_ptr<MLModel> mel, encoder, decoder;

    explicit Models(const fs::path& folder)
        : mel(MLModel::load(folder / "MelSpectrogram.mlmodelc")),
          encoder(MLModel::load(folder / "AudioEncoder.mlmodelc")),
          decoder(MLModel::load(folder / "TextDecoder.mlmodelc")) {}

    MLMultiArray features(const std::vector<float>& audio) const {
        MLMultiArray samples({static_cast<int>(audio.size())}, MLMultiArrayDataType::Float32);
        std::copy(audio.begin(), audio.end(), samples.data<float>());
        return output(mel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(samples)}})),
                      "melspectrogram_features");
    }
    MLMultiArray encode(const MLMultiArray& features) const {
        return output(encoder->prediction(MLDictionaryFeatureProvider({{"melspectrogram_features", MLFeatureValue(features)}})),
                      "encoder_output_embeds");
    }
};

// Decoder steps under the cache contract, the step's keys and values stored back.
class DecoderDriver {
public:
    DecoderDriver(const MLModel& decoder, MLMultiArray encoderOutput) : decoder_(decoder), encoderOutput_(std::move(encoderOutput)) {
        const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
        shape_ = inputs.at("key_cache").multiArrayConstraint->shape;
        length_ = shape_[3];
        reset();
    }
    void reset() {
        keys_ = MLMultiArray::initFilled(shape_, MLMultiArrayDataType::Float16, 0.0f);
        values_ = MLMultiArray::initFilled(shape_, MLMultiArrayDataType::Float16, 0.0f);
        padding_ = MLMultiArray::initFilled({1, length_}, MLMultiArrayDataType::Float16, -10000.0f);
    }
    void step(int token, int position) {
        auto mask = MLMultiArray::initFilled({1, length_}, MLMultiArrayDataType::Int32, 0);
        mask.setNumber(static_cast<std::size_t>(position), 1);
        padding_.setNumber(static_cast<std::size_t>(position), 0);
        MLDictionaryFeatureProvider input({{"input_ids", MLFeatureValue(MLMultiArray::initInt32({token}, 1))},
                                           {"cache_length", MLFeatureValue(MLMultiArray::initInt32({position}, 1))},
                                           {"key_cache", MLFeatureValue(keys_)},
                                           {"value_cache", MLFeatureValue(values_)},
                                           {"kv_cache_update_mask", MLFeatureValue(mask)},
                                           {"encoder_output_embeds", MLFeatureValue(encoderOutput_)},
                                           {"decoder_key_padding_mask", MLFeatureValue(padding_)}});
        const auto result = decoder_.prediction(input);
        const auto keyUpdates = output(result, "key_cache_updates").toFloatVector();
        const auto valueUpdates = output(result, "value_cache_updates").toFloatVector();
        auto* keys = keys_.data<std::uint16_t>();
        auto* values = values_.data<std::uint16_t>();
        const auto s = static_cast<std::size_t>(length_);
        for (std::size_t e = 0; e < keyUpdates.size(); ++e) {
            keys[e * s + static_cast<std::size_t>(position)] = floatToHalf(keyUpdates[e]);
            values[e * s + static_cast<std::size_t>(position)] = floatToHalf(valueUpdates[e]);
        }
    }

private:
    const MLModel& decoder_;
    MLMultiArray encoderOutput_;
    std::vector<int> shape_;
    int length_ = 0;
    MLMultiArray keys_, values_, padding_;
};

// OpenBLAS's own rate on the encoder's largest product, with `threads` of its threads.
double sgemmGflops(int width, int threads) {
    const int m = 1500, k = width, n = 4 * width;
    std::vector<float> a = noise(static_cast<std::size_t>(m) * k, 1), b = noise(static_cast<std::size_t>(n) * k, 2),
                       c(static_cast<std::size_t>(m) * n);
    kernels::useCallingThreadForBlas();
    openblas_set_num_threads(threads);
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
        best = std::min(best, secondsSince(start));
    }
    openblas_set_num_threads(1);  // the runtime calls OpenBLAS from its own threads
    return 2.0 * m * n * k / best / 1e9;
}

// Seconds to stream `bytes` through memory, summed in chunks by `threads` threads.
double streamSeconds(std::size_t bytes, int threads) {
    const std::size_t count = bytes / sizeof(float);
    std::vector<float> buffer(count, 1.0f);
    constexpr std::size_t chunk = 1 << 16;
    const std::size_t chunks = (count + chunk - 1) / chunk;
    std::vector<double> sums(chunks);
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto start = Clock::now();
        parallelFor(chunks, [&](std::size_t c) {
            const float* p = buffer.data() + c * chunk;
            const std::size_t n = std::min(chunk, count - c * chunk);
            float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            std::size_t i = 0;
            for (; i + 4 <= n; i += 4) {
                s0 += p[i];
                s1 += p[i + 1];
                s2 += p[i + 2];
                s3 += p[i + 3];
            }
            for (; i < n; ++i) s0 += p[i];
            sums[c] = s0 + s1 + s2 + s3;
        });
        best = std::min(best, secondsSince(start));
        benchmark::DoNotOptimize(sums.data());
    }
    return best;
}

// Bytes a decoder step must read at F16: weights used per token, the caches up
// to the filled length and the cross-attention keys and values.
double stepBytes(const Geometry& g, int filled) {
    const double w = g.width, ffn = 4.0 * g.width, vocabulary = 51865, frames = 1500;
    const double perLayer = 6 * w * w + 2 * w * ffn + 2 * w * filled + 2 * w * frames;
    return 2.0 * (g.layers * perLayer + vocabulary * w);
}

std::size_t weightFileBytes(const fs::path& folder) {
    return fs::file_size(folder / "AudioEncoder.mlmodelc" / "weights.safetensors") +
           fs::file_size(folder / "TextDecoder.mlmodelc" / "weights.safetensors");
}

void BM_Encoder(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    const int threads = static_cast<int>(state.range(1));
    state.SetLabel(g.name);
    const Models models(modelFolder(static_cast<int>(state.range(0))));
    const MLMultiArray features = models.features(noise(480000, 3));
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    models.encode(features);  // first use: workspaces, page faults
    const double flopsBefore = kernels::flopCount();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(models.encode(features));
        seconds += secondsSince(start);
    }
    const double gflops = (kernels::flopCount() - flopsBefore) / seconds / 1e9;
    const double reference = sgemmGflops(g.width, threads);
    state.counters["GFLOP/s"] = gflops;
    state.counters["sgemm_GFLOP/s"] = reference;
    state.counters["encoder_vs_sgemm"] = gflops / reference;
}
BENCHMARK(BM_Encoder)->ArgsProduct({{0, 1, 2}, {2, 8}})->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DecoderStep(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    const int threads = static_cast<int>(state.range(1));
    state.SetLabel(g.name);
    const Models models(modelFolder(static_cast<int>(state.range(0))));
    const MLMultiArray encoderOutput = models.encode(models.features(noise(480000, 4)));
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    DecoderDriver driver(*models.decoder, encoderOutput);
    driver.step(50258, 0);  // computes the cross-attention context once
    constexpr int steps = 64;
    double seconds = 0, bytes = 0;
    std::size_t stepCount = 0;
    for (auto _ : state) {
        driver.reset();
        for (int p = 0; p < steps; ++p) {
            const auto start = Clock::now();
            driver.step(50258 + p, p);
            seconds += secondsSince(start);
            bytes += stepBytes(g, p + 1);
            ++stepCount;
        }
    }
    const double stepSeconds = seconds / static_cast<double>(stepCount);
    const double meanBytes = bytes / static_cast<double>(stepCount);
    const double streamed = streamSeconds(static_cast<std::size_t>(meanBytes), threads);
    state.counters["step_ms"] = stepSeconds * 1e3;
    state.counters["stream_ms"] = streamed * 1e3;
    state.counters["stream_GB/s"] = meanBytes / streamed / 1e9;
    state.counters["decoder_vs_bandwidth"] = stepSeconds / streamed;
}
BENCHMARK(BM_DecoderStep)->ArgsProduct({{0, 1, 2}, {2, 8}})->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Load(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    state.SetLabel(g.name);
    const fs::path folder = modelFolder(static_cast<int>(state.range(0)));
    double loadSeconds = 0, readSeconds = 0;
    std::vector<char> buffer(1 << 24);
    for (auto _ : state) {
        auto start = Clock::now();
        {
            const auto encoder = MLModel::load(folder / "AudioEncoder.mlmodelc");
            const auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc");
            loadSeconds += secondsSince(start);
        }
        start = Clock::now();
        for (const char* name : {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
            const int file = ::open((folder / name / "weights.safetensors").c_str(), O_RDONLY);
            while (::read(file, buffer.data(), buffer.size()) > 0) {
            }
            ::close(file);
        }
        readSeconds += secondsSince(start);
    }
    state.counters["load_s"] = loadSeconds / static_cast<double>(state.iterations());
    state.counters["read_s"] = readSeconds / static_cast<double>(state.iterations());
    state.counters["load_vs_read"] = loadSeconds / readSeconds;
}
BENCHMARK(BM_Load)->DenseRange(0, 2)->ArgName("model")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ResidentMemory(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    state.SetLabel(g.name);
    const fs::path folder = modelFolder(static_cast<int>(state.range(0)));
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    double peak = 0;
    for (auto _ : state) {
        const std::string command = std::string(self, static_cast<std::size_t>(std::max<ssize_t>(length, 0))) +
                                    " --rss-probe '" + folder.string() + "' 2";
        FILE* child = ::popen(command.c_str(), "r");
        double bytes = 0;
        if (child && std::fscanf(child, "%lf", &bytes) == 1) peak = std::max(peak, bytes);
        if (child) ::pclose(child);
    }
    const double weights = static_cast<double>(weightFileBytes(folder));
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["weights_MB"] = weights / 1e6;
    state.counters["rss_vs_weights"] = peak / weights;
}
BENCHMARK(BM_ResidentMemory)->DenseRange(0, 2)->ArgName("model")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Chunk(benchmark::State& state) {
    state.SetLabel("small");
    const Models models(modelFolder(2));
    std::vector<float> audio = noise(48000, 5);
    audio.resize(480000, 0.0f);  // a 3-second chunk padded to the window
    const ComputePool::ThreadLimit limit(2);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const MLMultiArray encoded = models.encode(models.features(audio));
        DecoderDriver driver(*models.decoder, encoded);
        for (int p = 0; p < 10; ++p) driver.step(50258 + p, p);
        seconds += secondsSince(start);
    }
    state.counters["chunk_seconds"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Chunk)->ArgName("threads")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Child of BM_ResidentMemory: load, transcribe one window, report the peak.
int residentMemoryProbe(const fs::path& folder, int threads) {
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    const Models models(folder);
    const MLMultiArray encoded = models.encode(models.features(noise(480000, 6)));
    DecoderDriver driver(*models.decoder, encoded);
    for (int p = 0; p < 10; ++p) driver.step(50258 + p, p);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::printf("%.0f\n", std::stod(line.substr(6)) * 1024.0);
            return 0;
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--rss-probe") == 0) return residentMemoryProbe(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
