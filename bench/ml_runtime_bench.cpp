// Speed of the CPU model runtime with Whisper tiny and base geometry (random
// weights): encoder time per 30-second window, decoder time per token, and the
// runtime's achieved GFLOP/s beside OpenBLAS's own sgemm rate in the same run.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <map>
#include <memory>
#include <random>

#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/ml_model.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

namespace {

using namespace murmelo;

struct Geometry {
    const char* name;
    int width, layers, heads;
};
const Geometry kGeometries[] = {{"tiny", 384, 4, 6}, {"base", 512, 6, 8}};

struct Models {
    std::shared_ptr<MLModel> encoder, decoder;
    MLMultiArray features, encoderOutput;
};

// Model folders are written once per geometry for the whole run.
Models& models(int index) {
    static tandro::test::TempDir folder;
    static std::map<int, Models> cache;
    auto it = cache.find(index);
    if (it != cache.end()) return it->second;
    const Geometry& g = kGeometries[index];
    tools::TinyModelOptions options;
    options.dimensions.width = g.width;
    options.dimensions.encoderLayers = options.dimensions.decoderLayers = g.layers;
    options.dimensions.encoderHeads = options.dimensions.decoderHeads = g.heads;
    options.dimensions.ffnWidth = 4 * g.width;
    options.dimensions.alignmentHeads = {{g.layers - 1, 0}};
    options.withPrefill = false;
    options.withTokenizer = false;
    const auto path = folder / g.name;
    tools::writeTinyModel(path, options);
    Models m;
    m.encoder = MLModel::load(path / "AudioEncoder.mlmodelc");
    m.decoder = MLModel::load(path / "TextDecoder.mlmodelc");
    m.features = MLMultiArray({1, 80, 1, 3000}, MLMultiArrayDataType::Float16);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::size_t i = 0; i < m.features.count(); ++i) m.features.setNumber(i, value(random));
    MLDictionaryFeatureProvider input({{"melspectrogram_features", MLFeatureValue(m.features)}});
    m.encoderOutput = *m.encoder->prediction(input)->featureValue("encoder_output_embeds")->multiArrayValue();
    return cache.emplace(index, std::move(m)).first->second;
}

void BM_EncoderWindow(benchmark::State& state) {
    Models& m = models(static_cast<int>(state.range(0)));
    state.SetLabel(kGeometries[state.range(0)].name);
    MLDictionaryFeatureProvider input({{"melspectrogram_features", MLFeatureValue(m.features)}});
    const double flopsBefore = kernels::flopCount();
    for (auto _ : state) benchmark::DoNotOptimize(m.encoder->prediction(input));
    state.counters["GFLOP/s"] = benchmark::Counter((kernels::flopCount() - flopsBefore) / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DecoderToken(benchmark::State& state) {
    Models& m = models(static_cast<int>(state.range(0)));
    state.SetLabel(kGeometries[state.range(0)].name);
    const auto& inputs = m.decoder->modelDescription().inputDescriptionsByName;
    const auto cacheShape = inputs.at("key_cache").multiArrayConstraint->shape;
    const int length = cacheShape[3];
    auto keyCache = MLMultiArray::initFilled(cacheShape, MLMultiArrayDataType::Float16, 0.0f);
    auto valueCache = MLMultiArray::initFilled(cacheShape, MLMultiArrayDataType::Float16, 0.0f);
    const auto contextBefore = m.decoder->encoderContextComputations();
    const double flopsBefore = kernels::flopCount();
    int position = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto mask = MLMultiArray::initFilled({1, length}, MLMultiArrayDataType::Int32, 0);
        mask.setNumber(static_cast<std::size_t>(position), 1);
        auto padding = MLMultiArray::initFilled({1, length}, MLMultiArrayDataType::Float16, -10000.0f);
        for (int i = 0; i <= position; ++i) padding.setNumber(static_cast<std::size_t>(i), 0);
        MLDictionaryFeatureProvider input({{"input_ids", MLFeatureValue(MLMultiArray::initInt32({50258 + position % 100}, 1))},
                                           {"cache_length", MLFeatureValue(MLMultiArray::initInt32({position}, 1))},
                                           {"key_cache", MLFeatureValue(keyCache)},
                                           {"value_cache", MLFeatureValue(valueCache)},
                                           {"kv_cache_update_mask", MLFeatureValue(mask)},
                                           {"encoder_output_embeds", MLFeatureValue(m.encoderOutput)},
                                           {"decoder_key_padding_mask", MLFeatureValue(padding)}});
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.decoder->prediction(input));
        position = (position + 1) % 100;
    }
    state.counters["GFLOP/s"] = benchmark::Counter((kernels::flopCount() - flopsBefore) / 1e9, benchmark::Counter::kIsRate);
    // A step must not recompute the cross-attention context: at most the first one computes it.
    state.counters["context_computations"] = static_cast<double>(m.decoder->encoderContextComputations() - contextBefore);
}
BENCHMARK(BM_DecoderToken)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// OpenBLAS's own rate on the encoder's largest product shape: frames x width -> frames x 4 width.
void BM_OpenBlasSgemm(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    state.SetLabel(g.name);
    const int m = 1500, k = g.width, n = 4 * g.width;
    std::vector<float> a(static_cast<std::size_t>(m) * k, 0.5f), b(static_cast<std::size_t>(n) * k, 0.25f),
        c(static_cast<std::size_t>(m) * n);
    // The runtime runs OpenBLAS single-threaded inside its own threads; the
    // reference rate is OpenBLAS with all its threads.
    kernels::useCallingThreadForBlas();
    openblas_set_num_threads(openblas_get_num_procs());
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
        benchmark::ClobberMemory();
    }
    openblas_set_num_threads(1);
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * m * n * k * static_cast<double>(state.iterations()) / 1e9,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenBlasSgemm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
