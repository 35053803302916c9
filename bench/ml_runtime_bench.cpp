// Speed and memory of the CPU model runtime with the real dimensions of Whisper
// tiny, base and small (random weights), at 2 threads and at every CPU the
// process may use ("all"). Every figure is a ratio to what the same run
// measures of the machine, so runs on different or busy machines stay
// comparable; for steady figures pin the process (taskset) on a quiet machine.
//
//   encoder_vs_sgemm      encoder GFLOP/s / OpenBLAS sgemm GFLOP/s on the encoder's
//                         largest product (1500 x width -> 1500 x 4 width), split over
//                         the runtime's own threads like its products. Both run on the
//                         same cores (every thread of the process pinned to the first
//                         CPUs it may use), one reference run after each encoder run;
//                         the best run of each. Target: at least 0.75.
//   context_vs_encoder    GFLOP/s of a window's cross-attention context (the keys and
//                         values of every decoder layer over the encoder's frames,
//                         made on the window's first decoder step) / GFLOP/s of the
//                         encoder run just before it, same threads and cores, in
//                         turns; the best run of each. Target: at least 0.8.
//                         after_pause_vs_encoder: the same for a window that starts
//                         after every other ended, the decoder's weights coming back
//                         into the process on its first step (see BM_WindowContext).
//   decoder_vs_bandwidth  decoder step time / time to read the bytes a step must
//                         read (F16 weights used per token, the filled F16 caches and
//                         the F16 cross-attention keys and values) with the same
//                         thread count: each reader thread pinned to a CPU of its own,
//                         one contiguous share each, eight independent sums in flight
//                         of the widest vectors the processor runs, each thread timed
//                         by itself, the best of five passes (BandwidthFloor). Target:
//                         at most 1.3 at 2 threads, 1.6 at all.
//   decoder_scaling       step time on all CPUs / step time on 2 threads, measured
//                         in turns. Target: at most 1.
//   decoder_under_contention  small's step on all CPUs with busy threads spinning on
//                         half of them (not the first, which callers use) / the best
//                         step at any thread count in the same run. Target: at most 1.1.
//   loop_vs_step          the engine's decoding loop (its public transcription API) per
//                         token / the raw decoder step over the same positions, small
//                         at 2 threads (BM_DecodingLoop). Target: at most 1.15.
//   dictation_beside_meeting  a 3-second dictation's latency while a meeting's 30-second
//                         windows are transcribed on another thread / alone, tiny and
//                         small on every CPU. Target: at most 1.2 (urgent=1; urgent=0 shows the
//                         same dictation as ordinary work).
//   rss_vs_weights        peak resident memory of a process that loads the model and
//                         transcribes one window / size of the F16 weight files.
//                         Target: at most 1.25. second_window_rss_vs_weights: the
//                         same after a second window (the steady state of a long
//                         recording: what the first window left behind counts).
//   load_vs_read          encoder + decoder load time / time to read their weight
//                         files once more, both with the files in the page cache
//                         (warm); cold_load_vs_read the same with the files evicted
//                         from the page cache before each (cold). Target: at most 2.
//   first_step_stop_share the worst time from a stop to the end of a window's first
//                         decoder step (the cross-attention context, then the step),
//                         the stop asked for from another thread at points spread
//                         evenly over the step, / the whole step's time, small at one
//                         thread and at all (BM_StopLatency; encoder_stop_share the same
//                         for the encoder, and the _stop_ms counters those of the mel
//                         front end and a later step). Target: at most 0.15.
//   chunk_seconds         one 3-second chunk (mel, encoder, 10 decoder steps) with
//                         small at 2 threads. Target: under 2.5 s.
//
// `ml_runtime_rss_probe --rss-probe <model folder> <threads>` (this file built
// without the engine) is the child process of rss_vs_weights; it prints its peak resident set in bytes after one window, then after a second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#ifndef TANDRO_RSS_PROBE_ONLY
#include "engine/decoding/decoding_options.h"
#include "engine/murmelo.h"
#include "engine/support/logging.h"
#endif
#include "platform/ml/compute_pool.h"
#include "platform/ml/cpu_budget.h"
#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/work_priority.h"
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

#ifndef TANDRO_RSS_PROBE_ONLY
// The same geometry with a tokenizer and the prefill model, as the engine
// loads a model folder; written once per geometry for the whole run.
fs::path engineFolder(int index) {
    static tandro::test::TempDir folder;
    static std::map<int, fs::path> written;
    if (const auto it = written.find(index); it != written.end()) return it->second;
    tools::TinyModelOptions options;
    options.dimensions = dimensionsOf(kGeometries[index]);
    const fs::path path = folder / kGeometries[index].name;
    tools::writeTinyModel(path, options);
    return written.emplace(index, path).first->second;
}

// The engine on a model folder, loaded, quiet.
std::shared_ptr<Murmelo> loadEngine(const fs::path& folder) {
    return Murmelo::initWithModel(std::nullopt, std::nullopt, std::nullopt, folder.string(), folder, std::nullopt, nullptr,
                                  nullptr, nullptr, nullptr, std::nullopt, nullptr, /*verbose*/ false,
                                  Logging::LogLevel::none, std::nullopt, /*load*/ true, /*download*/ false, false);
}

#endif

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
    void step(int token, int position, const MLPredictionOptions& options = {}) {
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
        const auto result = decoder_.prediction(input, options);
        // The caches take the step's half-float keys and values as the decoding
        // loop writes them: one element a row.
        const MLMultiArray keyUpdates = output(result, "key_cache_updates");
        const MLMultiArray valueUpdates = output(result, "value_cache_updates");
        if (keyUpdates.dataType() != MLMultiArrayDataType::Float16 || valueUpdates.dataType() != MLMultiArrayDataType::Float16) {
            throw std::runtime_error("the decoder's cache updates are not half floats");
        }
        const auto s = static_cast<std::size_t>(length_);
        const auto p = static_cast<std::size_t>(position);
        kernels::copyColumn(keyUpdates.dataPointer(), 1, keys_.data<std::uint16_t>() + p, s, keyUpdates.count(), sizeof(std::uint16_t));
        kernels::copyColumn(valueUpdates.dataPointer(), 1, values_.data<std::uint16_t>() + p, s, valueUpdates.count(),
                            sizeof(std::uint16_t));
    }

private:
    const MLModel& decoder_;
    MLMultiArray encoderOutput_;
    std::vector<int> shape_;
    int length_ = 0;
    MLMultiArray keys_, values_, padding_;
};

// Threads a run uses: 0 stands for every CPU the process may use.
int threadsOf(std::int64_t argument) {
    return argument > 0 ? static_cast<int>(argument) : CpuBudget::current();
}

// While alive, every thread of the process (the runtime's workers included)
// runs only on the first `cpus` CPUs it may use, so that the runs compared
// share the same cores.
class PinnedCores {
public:
    explicit PinnedCores(int cpus) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &pinned);
                ++taken;
            }
        }
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) return;
        while (const dirent* entry = ::readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            cpu_set_t before;
            if (tid <= 0 || ::sched_getaffinity(tid, sizeof before, &before) != 0) continue;
            if (::sched_setaffinity(tid, sizeof pinned, &pinned) == 0) saved_.push_back({tid, before});
        }
        ::closedir(tasks);
    }
    ~PinnedCores() {
        for (const auto& [tid, before] : saved_) ::sched_setaffinity(tid, sizeof before, &before);
    }
    PinnedCores(const PinnedCores&) = delete;
    PinnedCores& operator=(const PinnedCores&) = delete;

private:
    std::vector<std::pair<pid_t, cpu_set_t>> saved_;
};

// The matrix library's rate on the encoder's largest product, split over the
// runtime's threads as its own products are (one single-threaded OpenBLAS call
// per block of rows on each thread).
class SgemmReference {
public:
    explicit SgemmReference(int width)
        : m_(1500), k_(width), n_(4 * width), a_(noise(static_cast<std::size_t>(m_) * k_, 1)),
          b_(noise(static_cast<std::size_t>(n_) * k_, 2)), c_(static_cast<std::size_t>(m_) * n_) {
        run();  // first use: page faults, the library's buffers
    }
    double run() {
        const auto start = Clock::now();
        kernels::matmul(a_.data(), m_, k_, b_.data(), n_, true, c_.data());
        return secondsSince(start);
    }
    double flops() const { return 2.0 * m_ * n_ * k_; }

private:
    int m_, k_, n_;
    std::vector<float> a_, b_, c_;
};

// Sums a stretch of floats with eight independent sums in flight, so that the
// loop is bound by how fast memory delivers them, not by the latency of one
// add chain.
float sumPlain(const float* p, std::size_t n) {
    float s[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) s[j] += p[i + j];
    }
    for (; i < n; ++i) s[0] += p[i];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

#if defined(__x86_64__)
// The same with eight 256-bit sums, for the processors the AVX2 kernels run on.
__attribute__((target("avx2"))) float sumAvx2(const float* p, std::size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    __m256 s4 = _mm256_setzero_ps(), s5 = _mm256_setzero_ps(), s6 = _mm256_setzero_ps(), s7 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        s0 = _mm256_add_ps(s0, _mm256_loadu_ps(p + i));
        s1 = _mm256_add_ps(s1, _mm256_loadu_ps(p + i + 8));
        s2 = _mm256_add_ps(s2, _mm256_loadu_ps(p + i + 16));
        s3 = _mm256_add_ps(s3, _mm256_loadu_ps(p + i + 24));
        s4 = _mm256_add_ps(s4, _mm256_loadu_ps(p + i + 32));
        s5 = _mm256_add_ps(s5, _mm256_loadu_ps(p + i + 40));
        s6 = _mm256_add_ps(s6, _mm256_loadu_ps(p + i + 48));
        s7 = _mm256_add_ps(s7, _mm256_loadu_ps(p + i + 56));
    }
    const __m256 all = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)),
                                     _mm256_add_ps(_mm256_add_ps(s4, s5), _mm256_add_ps(s6, s7)));
    float lanes[8];
    _mm256_storeu_ps(lanes, all);
    return sumPlain(lanes, 8) + sumPlain(p + i, n - i);
}

// And with eight 512-bit sums, where the processor has them.
__attribute__((target("avx512f"))) float sumAvx512(const float* p, std::size_t n) {
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(), s3 = _mm512_setzero_ps();
    __m512 s4 = _mm512_setzero_ps(), s5 = _mm512_setzero_ps(), s6 = _mm512_setzero_ps(), s7 = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        s0 = _mm512_add_ps(s0, _mm512_loadu_ps(p + i));
        s1 = _mm512_add_ps(s1, _mm512_loadu_ps(p + i + 16));
        s2 = _mm512_add_ps(s2, _mm512_loadu_ps(p + i + 32));
        s3 = _mm512_add_ps(s3, _mm512_loadu_ps(p + i + 48));
        s4 = _mm512_add_ps(s4, _mm512_loadu_ps(p + i + 64));
        s5 = _mm512_add_ps(s5, _mm512_loadu_ps(p + i + 80));
        s6 = _mm512_add_ps(s6, _mm512_loadu_ps(p + i + 96));
        s7 = _mm512_add_ps(s7, _mm512_loadu_ps(p + i + 112));
    }
    const __m512 all = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)),
                                     _mm512_add_ps(_mm512_add_ps(s4, s5), _mm512_add_ps(s6, s7)));
    float lanes[16];
    _mm512_storeu_ps(lanes, all);
    return sumPlain(lanes, 16) + sumPlain(p + i, n - i);
}
#endif

using SumFunction = float (*)(const float*, std::size_t);
SumFunction widestSum() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return sumAvx512;
    if (__builtin_cpu_supports("avx2")) return sumAvx2;
#endif
    return sumPlain;
}

// Keeps the calling thread to one CPU.
void runOnlyOn(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
}

// The time the machine needs at least to read `bytes` of memory with a given
// number of threads: each thread pinned to a CPU of its own (the first ones
// the process may use), reading one contiguous share with eight independent
// sums in flight (the widest vectors the processor runs) and timed by itself
// from its own start to its own end, so that threads started a little apart
// are not charged for it. A pass takes as long as its slowest thread; the
// floor is the best of the passes.
class BandwidthFloor {
public:
    explicit BandwidthFloor(std::size_t bytes) : count_(bytes / sizeof(float)), buffer_(count_, 1.0f), sum_(widestSum()) {}

    double run(int threads, int passes) {
        const std::vector<int> cpus = CpuBudget::allowedCpus();
        const auto n = static_cast<std::size_t>(threads);
        std::vector<double> seconds(n * static_cast<std::size_t>(passes));
        std::atomic<int> pass{-1};
        std::atomic<std::size_t> done{0};
        std::vector<std::thread> readers;
        for (std::size_t t = 0; t < n; ++t) {
            readers.emplace_back([&, t] {
                if (!cpus.empty()) runOnlyOn(cpus[t % cpus.size()]);
                const std::size_t begin = count_ * t / n, end = count_ * (t + 1) / n;
                float sink = 0;
                for (int p = 0; p < passes; ++p) {
                    while (pass.load(std::memory_order_acquire) < p) pauseBriefly();
                    const auto start = Clock::now();
                    sink += sum_(buffer_.data() + begin, end - begin);
                    seconds[static_cast<std::size_t>(p) * n + t] = secondsSince(start);
                    done.fetch_add(1, std::memory_order_acq_rel);
                }
                benchmark::DoNotOptimize(sink);
            });
        }
        double best = 1e30;
        for (int p = 0; p < passes; ++p) {
            // Every reader is through the pass before: they start the next together.
            while (done.load(std::memory_order_acquire) < n * static_cast<std::size_t>(p)) pauseBriefly();
            pass.store(p, std::memory_order_release);
        }
        for (auto& reader : readers) reader.join();
        for (int p = 0; p < passes; ++p) {
            const auto first = seconds.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(p) * n);
            best = std::min(best, *std::max_element(first, first + static_cast<std::ptrdiff_t>(n)));
        }
        return best;
    }

private:
    static void pauseBriefly() {
#if defined(__x86_64__)
        _mm_pause();
#endif
    }

    std::size_t count_;
    std::vector<float> buffer_;
    SumFunction sum_;
};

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
    const int threads = threadsOf(state.range(1));
    state.SetLabel(std::string(g.name) + " threads=" + std::to_string(threads));
    const Models models(modelFolder(static_cast<int>(state.range(0))));
    const MLMultiArray features = models.features(noise(480000, 3));
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    SgemmReference reference(g.width);
    models.encode(features);  // first use: workspaces, page faults
    const PinnedCores pinned(threads);
    double best = 1e30, flops = 0, bestReference = 1e30;
    for (auto _ : state) {
        const double flopsBefore = kernels::flopCount();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(models.encode(features));
        best = std::min(best, secondsSince(start));
        flops = kernels::flopCount() - flopsBefore;
        bestReference = std::min(bestReference, reference.run());
    }
    const double gflops = flops / best / 1e9;
    const double referenceGflops = reference.flops() / bestReference / 1e9;
    state.counters["GFLOP/s"] = gflops;
    state.counters["sgemm_GFLOP/s"] = referenceGflops;
    state.counters["encoder_vs_sgemm"] = gflops / referenceGflops;
}
BENCHMARK(BM_Encoder)->ArgsProduct({{0, 1, 2}, {2, 0}})->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The window's context (the cross-attention keys and values of every decoder
// layer over the encoder's frames, made by the window's first decoder step)
// against the encoder that starts the window, on the same threads, in turns:
// an encoder run, then a decoder on its output, as a window begins. The
// context's time is the best first step's less the best second step's, its
// operations those the first step counts beyond the second's. Each
// encoder output is decoded twice: once while another window is still open
// (the decoder's weights are in the process: the context alone), then as the
// only window, after every other one ended and the decoder let its weights go
// (after_pause: the weights come back into the process on the first step,
// which on virtual machines costs microseconds a page). That window stays
// open until the next turn's first decoding.
void BM_WindowContext(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    const int threads = threadsOf(state.range(1));
    state.SetLabel(std::string(g.name) + " threads=" + std::to_string(threads));
    const Models models(modelFolder(static_cast<int>(state.range(0))));
    const MLMultiArray features = models.features(noise(480000, 11));
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    auto open = std::make_unique<DecoderDriver>(*models.decoder, models.encode(features));  // also first use
    open->step(50258, 0);
    const PinnedCores pinned(threads);
    double bestEncoder = 1e30, encoderFlops = 0, firstFlops = 0, secondFlops = 0;
    double bestFirst = 1e30, bestFirstAfterPause = 1e30, bestSecond = 1e30;
    auto timed = [](const auto& work, double& flops) {
        const double flopsBefore = kernels::flopCount();
        const auto start = Clock::now();
        work();
        const double seconds = secondsSince(start);
        flops = kernels::flopCount() - flopsBefore;
        return seconds;
    };
    // A window's first two steps: the best first and the best second step of
    // all windows (each best is the one least held up by the machine's other
    // work; a difference of two timings of the same window would not be).
    auto firstSteps = [&](DecoderDriver& driver, double& bestFirstStep) {
        bestFirstStep = std::min(bestFirstStep, timed([&] { driver.step(50258, 0); }, firstFlops));
        bestSecond = std::min(bestSecond, timed([&] { driver.step(50259, 1); }, secondFlops));
    };
    for (auto _ : state) {
        MLMultiArray encoderOutput;
        bestEncoder = std::min(bestEncoder, timed([&] { encoderOutput = models.encode(features); }, encoderFlops));
        {
            DecoderDriver driver(*models.decoder, encoderOutput.copy());
            firstSteps(driver, bestFirst);
        }
        open.reset();
        open = std::make_unique<DecoderDriver>(*models.decoder, std::move(encoderOutput));
        firstSteps(*open, bestFirstAfterPause);
    }
    const double contextFlops = firstFlops - secondFlops;
    const double context = bestFirst - bestSecond, afterPause = bestFirstAfterPause - bestSecond;
    const double encoderGflops = encoderFlops / bestEncoder / 1e9;
    const double contextGflops = contextFlops / context / 1e9;
    state.counters["context_ms"] = context * 1e3;
    state.counters["context_GFLOP/s"] = contextGflops;
    state.counters["encoder_GFLOP/s"] = encoderGflops;
    state.counters["context_vs_encoder"] = contextGflops / encoderGflops;
    state.counters["after_pause_ms"] = afterPause * 1e3;
    state.counters["after_pause_vs_encoder"] = contextFlops / afterPause / 1e9 / encoderGflops;
}
BENCHMARK(BM_WindowContext)->ArgsProduct({{0, 1, 2}, {2, 0}})->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Seconds per decoder step over `steps` steps from an empty cache, on `threads` threads.
double stepSeconds(DecoderDriver& driver, int threads, int steps) {
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    driver.reset();
    double seconds = 0;
    for (int p = 0; p < steps; ++p) {
        const auto start = Clock::now();
        driver.step(50258 + p, p);
        seconds += secondsSince(start);
    }
    return seconds / steps;
}

void BM_DecoderStep(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    const int threads = threadsOf(state.range(1));
    state.SetLabel(std::string(g.name) + " threads=" + std::to_string(threads));
    const Models models(modelFolder(static_cast<int>(state.range(0))));
    const MLMultiArray encoderOutput = models.encode(models.features(noise(480000, 4)));
    DecoderDriver driver(*models.decoder, encoderOutput);
    driver.step(50258, 0);  // computes the cross-attention context once
    constexpr int steps = 64;
    double bytes = 0;
    for (int p = 0; p < steps; ++p) bytes += stepBytes(g, p + 1);
    const double meanBytes = bytes / steps;
    // At all CPUs the 2-thread step is measured in turns with it, for the scaling.
    const bool scaling = threads > 2;
    // The read floor is measured in turns with the steps, so both see the same machine.
    BandwidthFloor floor(static_cast<std::size_t>(meanBytes));
    std::vector<double> times, twoThreadTimes;
    double streamed = 1e30;
    for (auto _ : state) {
        times.push_back(stepSeconds(driver, threads, steps));
        streamed = std::min(streamed, floor.run(threads, 5));
        if (scaling) twoThreadTimes.push_back(stepSeconds(driver, 2, steps));
    }
    const double step = *std::min_element(times.begin(), times.end());
    state.counters["step_ms"] = step * 1e3;
    state.counters["stream_ms"] = streamed * 1e3;
    state.counters["stream_GB/s"] = meanBytes / streamed / 1e9;
    state.counters["decoder_vs_bandwidth"] = step / streamed;
    if (scaling) state.counters["decoder_scaling"] = step / *std::min_element(twoThreadTimes.begin(), twoThreadTimes.end());
}
BENCHMARK(BM_DecoderStep)->ArgsProduct({{0, 1, 2}, {2, 0}})->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The worst time from a stop to the end of the prediction it lands in, with
// `stops` stops spread evenly over the prediction's time (the stop asked for
// from another thread, as a quit does), and the best time of the whole
// prediction; on `threads` threads. A prediction that ended before its stop
// counts as ended at once.
struct StopLatency {
    double worst = 0, whole = 1e30;
};
StopLatency stopLatency(int threads, int stops, const std::function<void(const MLPredictionOptions&)>& predict) {
    StopLatency result;
    for (int i = 0; i < 2; ++i) {
        const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
        const auto start = Clock::now();
        predict({});
        result.whole = std::min(result.whole, secondsSince(start));
    }
    for (int k = 0; k < stops; ++k) {
        std::stop_source stop;
        MLPredictionOptions options;
        options.stop = stop.get_token();
        std::promise<Clock::time_point> begun;
        auto running = std::async(std::launch::async, [&] {
            const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
            begun.set_value(Clock::now());
            try {
                predict(options);
            } catch (const MLPredictionStopped&) {
            }
            return Clock::now();
        });
        const auto start = begun.get_future().get();
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(result.whole * (k + 0.5) / stops)));
        const auto asked = Clock::now();
        stop.request_stop();
        const auto ended = running.get();
        result.worst = std::max(result.worst, std::chrono::duration<double>(ended - asked).count());
    }
    return result;
}

// How soon a stop ends the prediction it lands in, for each of a window's
// predictions: the mel front end, the encoder, the window's first decoder
// step (the cross-attention context, then the step) and a later step.
void BM_StopLatency(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    const int threads = threadsOf(state.range(1));
    state.SetLabel(std::string(g.name) + " threads=" + std::to_string(threads));
    const Models models(modelFolder(static_cast<int>(state.range(0))));
    MLMultiArray samples({480000}, MLMultiArrayDataType::Float32);
    const std::vector<float> audio = noise(480000, 13);
    std::copy(audio.begin(), audio.end(), samples.data<float>());
    const MLDictionaryFeatureProvider melInput({{"audio", MLFeatureValue(samples)}});
    const MLMultiArray features = models.features(audio);
    const MLDictionaryFeatureProvider encoderInput({{"melspectrogram_features", MLFeatureValue(features)}});
    const MLMultiArray encoderOutput = models.encode(features);
    DecoderDriver later(*models.decoder, encoderOutput);
    later.step(50258, 0);
    constexpr int kStops = 8;
    StopLatency mel, encoder, first, step;
    for (auto _ : state) {
        mel = stopLatency(threads, kStops, [&](const MLPredictionOptions& o) { models.mel->prediction(melInput, o); });
        encoder = stopLatency(threads, kStops, [&](const MLPredictionOptions& o) { models.encoder->prediction(encoderInput, o); });
        first = stopLatency(threads, kStops, [&](const MLPredictionOptions& o) {
            DecoderDriver driver(*models.decoder, encoderOutput.copy());  // a context of its own
            driver.step(50258, 0, o);
        });
        step = stopLatency(threads, kStops, [&](const MLPredictionOptions& o) { later.step(50259, 1, o); });
    }
    for (const auto& [name, latency] : {std::pair{"mel", mel}, {"encoder", encoder}, {"first_step", first}, {"step", step}}) {
        state.counters[std::string(name) + "_ms"] = latency.whole * 1e3;
        state.counters[std::string(name) + "_stop_ms"] = latency.worst * 1e3;
    }
    state.counters["first_step_stop_share"] = first.worst / first.whole;
    state.counters["encoder_stop_share"] = encoder.worst / encoder.whole;
}
BENCHMARK(BM_StopLatency)->Args({2, 1})->Args({2, 0})->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

#ifndef TANDRO_RSS_PROBE_ONLY
// One decoding attempt a window and no refused first token (a random model's
// first token is as unlikely as any), at most `sampleLength` positions.
DecodingOptions benchOptions(int sampleLength = 224) {
    DecodingOptions::Arguments arguments;
    arguments.temperatureFallbackCount = 0;
    arguments.firstTokenLogProbThreshold = std::nullopt;
    arguments.sampleLength = sampleLength;
    return DecodingOptions(arguments);
}

// Decoding steps (tokens) of a transcription's windows.
double decodingLoops(const Murmelo::Results& results) {
    double loops = 0;
    for (const auto& result : results) loops += result->timings().totalDecodingLoops;
    return loops;
}

// Mean seconds of the decoder steps at positions from ..< to (the cache filled
// before `from` by untimed steps).
double stepSecondsBetween(DecoderDriver& driver, int from, int to) {
    driver.reset();
    double seconds = 0;
    for (int p = 0; p < to; ++p) {
        const auto start = Clock::now();
        driver.step(50258 + p % 1000, p);
        if (p >= from) seconds += secondsSince(start);
    }
    return seconds / (to - from);
}

// The engine's decoding loop against its raw step: a 3-second chunk
// transcribed through the engine's public API with the full token budget and
// with a short one, in turns; the difference of the two (best of each) over
// the difference of their steps is the loop's cost per token, all that is done
// once per window (features, encoder, the cross-attention's context) cancelled
// out. The raw step is timed in the same turns over the same positions.
void BM_DecodingLoop(benchmark::State& state) {
    const int model = static_cast<int>(state.range(0));
    const Geometry& g = kGeometries[model];
    const int threads = threadsOf(state.range(1));
    state.SetLabel(std::string(g.name) + " threads=" + std::to_string(threads));
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    const auto engine = loadEngine(engineFolder(model));
    std::vector<float> audio = noise(48000, 7);
    constexpr int shortLength = 48;
    const DecodingOptions full = benchOptions(), brief = benchOptions(shortLength);
    engine->transcribeSamples(audio, full);  // first use: page faults, workspaces
    const Models models(modelFolder(model));
    std::vector<float> window = audio;
    window.resize(480000, 0.0f);
    DecoderDriver driver(*models.decoder, models.encode(models.features(window)));
    driver.step(50258, 0);  // computes the cross-attention context once
    double bestFull = 1e30, bestBrief = 1e30, bestStep = 1e30, fullLoops = 0, briefLoops = 0, filtering = 0, sampling = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto long_ = engine->transcribeSamples(audio, full);
        bestFull = std::min(bestFull, secondsSince(start));
        start = Clock::now();
        const auto short_ = engine->transcribeSamples(audio, brief);
        bestBrief = std::min(bestBrief, secondsSince(start));
        fullLoops = decodingLoops(long_);
        briefLoops = decodingLoops(short_);
        if (!long_.empty()) {
            const TranscriptionTimings timings = long_.front()->timings();
            filtering = timings.decodingFiltering / timings.totalDecodingLoops;
            sampling = timings.decodingSampling / timings.totalDecodingLoops;
        }
        if (long_.size() != 1 || short_.size() != 1 || fullLoops < briefLoops + 64) {
            state.SkipWithError("the model ended its window too early to time the loop");
            return;
        }
        bestStep = std::min(bestStep, stepSecondsBetween(driver, static_cast<int>(briefLoops), static_cast<int>(fullLoops)));
    }
    const double perToken = (bestFull - bestBrief) / (fullLoops - briefLoops);
    state.counters["tokens"] = fullLoops;
    state.counters["token_ms"] = perToken * 1e3;
    state.counters["step_ms"] = bestStep * 1e3;
    state.counters["filter_ms"] = filtering * 1e3;  // the engine's own timings, per token
    state.counters["sampling_ms"] = sampling * 1e3;
    state.counters["loop_vs_step"] = perToken / bestStep;
}
BENCHMARK(BM_DecodingLoop)->Args({2, 2})->ArgNames({"model", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

// A dictation's latency with a meeting being transcribed at the same time /
// alone. The meeting transcribes 30-second windows one after another on a
// thread of its own; the dictation transcribes 3 seconds as live recognition
// does, its work urgent (urgent=0: as ordinary work, for comparison). Both use
// every CPU; alone and beside the meeting in turns, the median of each. Tiny
// gives a quick reading on a busy machine, small the figure that counts.
void BM_DictationBesideMeeting(benchmark::State& state) {
    const int model = static_cast<int>(state.range(0));
    const bool urgent = state.range(1) != 0;
    state.SetLabel(std::string(kGeometries[model].name) + (urgent ? " urgent" : " not urgent"));
    const auto engine = loadEngine(engineFolder(model));
    const std::vector<float> dictation = noise(48000, 8);
    const std::vector<float> meeting = noise(480000, 9);
    const DecodingOptions options = benchOptions();
    auto dictate = [&] {
        std::optional<WorkPriority::Urgent> urgency;
        if (urgent) urgency.emplace();
        const auto start = Clock::now();
        engine->transcribeSamples(dictation, options);
        return secondsSince(start);
    };
    dictate();  // first use
    std::vector<double> alone, beside;
    for (auto _ : state) {
        alone.push_back(dictate());
        std::atomic<bool> meetingRuns{true};
        std::atomic<int> windows{0};
        std::thread transcriber([&] {
            while (meetingRuns.load()) {
                engine->transcribeSamples(meeting, options);
                ++windows;
            }
        });
        // The dictation starts while the meeting's window is under way.
        const auto settle = Clock::now();
        while (secondsSince(settle) < 0.5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        beside.push_back(dictate());
        meetingRuns = false;
        transcriber.join();
        state.counters["meeting_windows"] = windows.load();
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["alone_s"] = median(alone);
    state.counters["beside_s"] = median(beside);
    state.counters["dictation_beside_meeting"] = median(beside) / median(alone);
}
BENCHMARK(BM_DictationBesideMeeting)->Args({0, 1})->Args({0, 0})->Args({2, 1})->ArgNames({"model", "urgent"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

// While alive, one thread spins on each of the given CPUs, as other programs
// of a busy desktop keep them busy.
class BusyCpus {
public:
    explicit BusyCpus(const std::vector<int>& cpus) {
        for (const int cpu : cpus) {
            spinners_.emplace_back([this, cpu] {
                runOnlyOn(cpu);
                volatile std::uint64_t work = 0;
                while (!stop_.load(std::memory_order_relaxed)) work = work + 1;
            });
        }
    }
    ~BusyCpus() {
        stop_ = true;
        for (auto& spinner : spinners_) spinner.join();
    }
    BusyCpus(const BusyCpus&) = delete;
    BusyCpus& operator=(const BusyCpus&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// Small's step on every CPU while half of them are kept busy, against its best
// step at any thread count in the same run (every count timed in turns). Each
// count is timed ten times: the machine's own threads (kernel threads among
// them) take a free CPU now and then for milliseconds, and the best of a few
// timings of one count against the best of all the counts' would measure
// those rather than the threads.
void BM_DecoderUnderContention(benchmark::State& state) {
    const std::vector<int> cpus = CpuBudget::allowedCpus();
    const int all = CpuBudget::current();
    state.SetLabel("small threads=" + std::to_string(all));
    const Models models(modelFolder(2));
    DecoderDriver driver(*models.decoder, models.encode(models.features(noise(480000, 10))));
    driver.step(50258, 0);
    std::vector<int> busy;
    for (std::size_t i = 1; i < cpus.size() && busy.size() < cpus.size() / 2; ++i) busy.push_back(cpus[i]);
    const BusyCpus spinners(busy);
    constexpr int steps = 32;
    std::vector<double> best(static_cast<std::size_t>(all) + 1, 1e30);
    for (auto _ : state) {
        for (int threads = 1; threads <= all; ++threads) {
            best[static_cast<std::size_t>(threads)] = std::min(best[static_cast<std::size_t>(threads)], stepSeconds(driver, threads, steps));
        }
    }
    const auto fastest = std::min_element(best.begin() + 1, best.end());
    state.counters["busy_cpus"] = static_cast<double>(busy.size());
    state.counters["step_all_ms"] = best.back() * 1e3;
    state.counters["best_step_ms"] = *fastest * 1e3;
    state.counters["best_threads"] = static_cast<double>(fastest - best.begin());
    state.counters["decoder_under_contention"] = best.back() / *fastest;
}
BENCHMARK(BM_DecoderUnderContention)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Drops the file's pages from the page cache (written back first, so none is dirty).
void evict(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void BM_Load(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    state.SetLabel(g.name);
    const fs::path folder = modelFolder(static_cast<int>(state.range(0)));
    const fs::path files[] = {folder / "AudioEncoder.mlmodelc" / "weights.safetensors",
                              folder / "TextDecoder.mlmodelc" / "weights.safetensors"};
    std::vector<char> buffer(1 << 24);
    auto load = [&](bool cold) {
        if (cold) {
            for (const auto& file : files) evict(file);
        }
        const auto start = Clock::now();
        const auto encoder = MLModel::load(folder / "AudioEncoder.mlmodelc");
        const auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc");
        return secondsSince(start);
    };
    auto read = [&](bool cold) {
        if (cold) {
            for (const auto& file : files) evict(file);
        }
        const auto start = Clock::now();
        for (const auto& file : files) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        }
        return secondsSince(start);
    };
    double warmLoad = 0, warmRead = 0, coldLoad = 0, coldRead = 0;
    for (auto _ : state) {
        coldLoad += load(true);
        coldRead += read(true);
        warmLoad += load(false);
        warmRead += read(false);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["load_s"] = warmLoad / n;
    state.counters["read_s"] = warmRead / n;
    state.counters["load_vs_read"] = warmLoad / warmRead;
    state.counters["cold_load_s"] = coldLoad / n;
    state.counters["cold_read_s"] = coldRead / n;
    state.counters["cold_load_vs_read"] = coldLoad / coldRead;
}
BENCHMARK(BM_Load)->DenseRange(0, 2)->ArgName("model")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ResidentMemory(benchmark::State& state) {
    const Geometry& g = kGeometries[state.range(0)];
    state.SetLabel(g.name);
    const fs::path folder = modelFolder(static_cast<int>(state.range(0)));
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    double peak = 0, secondPeak = 0;
    for (auto _ : state) {
        // The probe is built without the engine, whose libraries would count.
        const fs::path probe = fs::path(std::string(self, static_cast<std::size_t>(std::max<ssize_t>(length, 0))))
                                   .parent_path() / "ml_runtime_rss_probe";
        const std::string command = "'" + probe.string() + "' --rss-probe '" + folder.string() + "' 2";
        FILE* child = ::popen(command.c_str(), "r");
        double bytes = 0, secondBytes = 0;
        if (child && std::fscanf(child, "%lf %lf", &bytes, &secondBytes) == 2) {
            peak = std::max(peak, bytes);
            secondPeak = std::max(secondPeak, secondBytes);
        }
        if (child) ::pclose(child);
    }
    const double weights = static_cast<double>(weightFileBytes(folder));
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["weights_MB"] = weights / 1e6;
    state.counters["rss_vs_weights"] = peak / weights;
    state.counters["second_window_peak_MB"] = secondPeak / 1e6;
    state.counters["second_window_rss_vs_weights"] = secondPeak / weights;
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
        {  // the chunk's end (its context and the decoder's weights let go) is timed too
            DecoderDriver driver(*models.decoder, models.encode(models.features(audio)));
            for (int p = 0; p < 10; ++p) driver.step(50258 + p, p);
        }
        seconds += secondsSince(start);
    }
    state.counters["chunk_seconds"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Chunk)->ArgName("threads")->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Peak resident set of this process so far, in bytes; 0 when unknown.
double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
}

// Child of BM_ResidentMemory: load, transcribe one window, report the peak;
// then a second window, and the peak again. As in the engine's loop over
// windows, a window's encoder output goes away before the next is encoded.
int residentMemoryProbe(const fs::path& folder, int threads) {
    const ComputePool::ThreadLimit limit(static_cast<std::size_t>(threads));
    const Models models(folder);
    double peaks[2] = {};
    for (std::uint32_t window = 0; window < 2; ++window) {
        DecoderDriver driver(*models.decoder, models.encode(models.features(noise(480000, 6 + window))));
        for (int p = 0; p < 10; ++p) driver.step(50258 + p, p);
        peaks[window] = peakResidentBytes();
    }
    std::printf("%.0f %.0f\n", peaks[0], peaks[1]);
    return peaks[0] > 0 && peaks[1] > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--rss-probe") == 0) return residentMemoryProbe(argv[2], std::atoi(argv[3]));
#ifdef TANDRO_RSS_PROBE_ONLY
    return 2;
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
