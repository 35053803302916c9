#include "platform/ml/audio_encoder_program.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/ml/float16.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/scratch_buffer.h"
#include "platform/ml/work_priority.h"

namespace murmelo {

AudioEncoderProgram::AudioEncoderProgram(const ModelManifest& manifest, const SafetensorsFile& weights)
    : weights_(weights),
      melBins_(manifest.dimension("melBins")),
      frames_(manifest.dimension("frames")),
      outputFrames_((frames_ + 1) / 2),
      width_(manifest.dimension("width")),
      heads_(manifest.dimension("heads")),
      ffnWidth_(manifest.dimension("ffnWidth")) {
    const int layerCount = manifest.dimension("layers");
    if (width_ % heads_ != 0) throw MLError("Model manifest: width must be a multiple of heads");
    requireFeature(manifest, true, "melspectrogram_features", {1, melBins_, 1, frames_});
    requireFeature(manifest, false, "encoder_output_embeds", {1, width_, 1, outputFrames_});
    conv1Weight_ = weights.halfMatrix("encoder.conv1.weight", {width_, melBins_, 3});
    conv1Bias_ = weights.floats("encoder.conv1.bias", {width_});
    conv2Weight_ = weights.halfMatrix("encoder.conv2.weight", {width_, width_, 3});
    conv2Bias_ = weights.floats("encoder.conv2.bias", {width_});
    if (weights.tensor("encoder.embed_positions.weight").dtype == "F16") {
        halfPositions_ = weights.halfMatrix("encoder.embed_positions.weight", {outputFrames_, width_});
    } else {
        positions_ = weights.floats("encoder.embed_positions.weight", {outputFrames_, width_});
    }
    for (int l = 0; l < layerCount; ++l) {
        const std::string prefix = "encoder.layers." + std::to_string(l);
        layers_.push_back(Layer{LayerNormWeights::load(weights, prefix + ".self_attn_layer_norm", width_),
                                AttentionWeights::load(weights, prefix + ".self_attn", width_),
                                LayerNormWeights::load(weights, prefix + ".final_layer_norm", width_),
                                MlpWeights::load(weights, prefix, width_, ffnWidth_)});
    }
    finalNorm_ = LayerNormWeights::load(weights, "encoder.layer_norm", width_);
}

void AudioEncoderProgram::addPositions(float* x, int first, int rows) const {
    const std::size_t w = static_cast<std::size_t>(width_);
    kernels::parallelRows(rows, 64, [&](int begin, int end) {
        std::vector<float> row(w);
        for (int r = begin; r < end; ++r) {
            const float* position = positions_.data() + static_cast<std::size_t>(first + r) * w;
            if (halfPositions_.data) {
                halfToFloat(halfPositions_.row(first + r), row.data(), w);
                position = row.data();
            }
            float* target = x + static_cast<std::size_t>(r) * w;
#pragma omp simd
            for (std::size_t c = 0; c < w; ++c) target[c] += position[c];
        }
    });
}

namespace {

// The attention's rows and the hidden layer are each taken in one piece: the
// products are then large enough to keep many threads busy, and the buffers
// stay well below what the decoder holds later in a window (its weights and
// the cross-attention context), which sets the process's peak.
constexpr int kAttentionChunks = 1;
constexpr int kHiddenSlices = 1;

// Rows of a chunk when `rows` are worked through in about `chunks` chunks
// (whole multiples of 16).
int rowsPerChunk(int rows, int chunks) { return std::max(16, (rows + chunks - 1) / chunks + 15) / 16 * 16; }

// body(first, count) over consecutive chunks of `chunkRows` of `rows` rows, in order.
template <typename Body>
void forChunks(int rows, int chunkRows, const Body& body) {
    for (int first = 0; first < rows; first += chunkRows) body(first, std::min(chunkRows, rows - first));
}

}  // namespace

ModelProgram::Outputs AudioEncoderProgram::run(const std::map<std::string, MLMultiArray>& inputs,
                                               const MLPredictionOptions& options) const {
    const std::size_t w = static_cast<std::size_t>(width_);
    const int t = outputFrames_;
    const std::size_t size = static_cast<std::size_t>(t) * w;
    // Working memory of this run: x (the residual stream, `size` floats);
    // `wide` for the first convolution's output, then the attention's keys and
    // values, then half of the MLP's hidden layer; `chunk` for a chunk's
    // unfolded frames, normed rows, keys and values or queries, and the normed
    // input of the MLP. The attention stages work through the rows in two
    // chunks and the MLP through its hidden layer in two halves: about 4.5
    // times x in all, not ten times, while every product still spans enough
    // rows to run at the matrix library's speed. The pages go back to the
    // system when the run ends, so a loaded model holds little beyond its
    // weights between windows.
    if (runs_.fetch_add(1) == 0) weights_.mapIn();
    struct RunEnd {
        const AudioEncoderProgram& program;
        ~RunEnd() {
            if (program.runs_.fetch_sub(1) == 1) program.weights_.releaseAll();
        }
    } runEnd{*this};
    // The run ends early at the beginning of any stage once its stop is
    // asked for. A stage lasts a fraction of a second even on one thread of a
    // busy machine, where the whole run takes many seconds. The calling
    // thread's widened weights go back then too, as after the last layer.
    struct WidenedWeightsRelease {
        ~WidenedWeightsRelease() { kernels::releaseWidenedWeights(); }
    } widenedWeightsRelease;
    const auto stage = [&options] {
        if (options.stageBegins) options.stageBegins();
        if (options.stop.stop_requested()) throw MLPredictionStopped();
    };
    const int attentionRows = rowsPerChunk(t, kAttentionChunks);
    const int convFrames = 2 * attentionRows;
    const int hiddenSlice = (ffnWidth_ + kHiddenSlices - 1) / kHiddenSlices;
    ScratchBuffer xBuffer(size);
    ScratchBuffer wide(std::max({2 * size, static_cast<std::size_t>(frames_) * w, static_cast<std::size_t>(t) * hiddenSlice}));
    ScratchBuffer chunk(std::max({static_cast<std::size_t>(attentionRows) * 3 * w, size,
                                  static_cast<std::size_t>(convFrames) * melBins_ * 3}));
    float* x = xBuffer.data();

    // First convolution (kernel 3, padding 1) as a matrix product over
    // unfolded frames, a chunk of frames at a time.
    float* hidden = wide.data();  // [frames, width]
    {
        const std::vector<float> mel = kernels::readFloats(inputs.at("melspectrogram_features"));  // [melBins, frames]
        forChunks(frames_, convFrames, [&](int first, int count) {
            stage();
            float* unfolded = chunk.data();
            kernels::parallelRows(count, 128, [&](int begin, int end) {
                for (int r = begin; r < end; ++r) {
                    const int frame = first + r;
                    float* row = unfolded + static_cast<std::size_t>(r) * melBins_ * 3;
                    for (int c = 0; c < melBins_; ++c) {
                        for (int j = 0; j < 3; ++j) {
                            const int source = frame + j - 1;
                            row[c * 3 + j] = source >= 0 && source < frames_ ? mel[static_cast<std::size_t>(c) * frames_ + source] : 0.0f;
                        }
                    }
                }
            });
            kernels::linear(unfolded, count, {{&conv1Weight_, conv1Bias_.data()}}, hidden + static_cast<std::size_t>(first) * w,
                            kernels::LinearResult::storeGelu);
        });
    }

    // Second convolution, stride 2, then the learned positions.
    forChunks(t, attentionRows, [&](int first, int count) {
        stage();
        float* unfolded = chunk.data();
        kernels::parallelRows(count, 128, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const int f = first + r;
                float* row = unfolded + static_cast<std::size_t>(r) * w * 3;
                for (int j = 0; j < 3; ++j) {
                    const int source = 2 * f + j - 1;
                    const float* in = source >= 0 && source < frames_ ? hidden + static_cast<std::size_t>(source) * w : nullptr;
                    for (std::size_t c = 0; c < w; ++c) row[c * 3 + j] = in ? in[c] : 0.0f;
                }
            }
        });
        float* rows = x + static_cast<std::size_t>(first) * w;
        kernels::linear(unfolded, count, {{&conv2Weight_, conv2Bias_.data()}}, rows, kernels::LinearResult::storeGelu);
        addPositions(rows, first, count);
    });

    // Each layer adds its attention and its MLP to x in place (the products'
    // residual form). The keys and values of every row come first, stored
    // head by head; then each chunk's queries attend over them, and the
    // chunk's rows of x take the result (the keys are made from x before any
    // of it changes).
    float* keys = wide.data();
    float* values = keys + size;
    float* normed = chunk.data();
    float* rest = normed + static_cast<std::size_t>(attentionRows) * w;  // a chunk's keys and values, later its queries
    for (const Layer& layer : layers_) {
        // A window's encoding is long (seconds on few threads): it gives way
        // to urgent work between its layers too.
        WorkPriority::yieldToUrgent();
        const AttentionWeights& a = layer.attention;
        const float* gamma = layer.attentionNorm.gamma.data();
        const float* beta = layer.attentionNorm.beta.data();
        forChunks(t, attentionRows, [&](int first, int count) {
            stage();
            kernels::layerNorm(x + static_cast<std::size_t>(first) * w, count, width_, gamma, beta, normed);
            kernels::linear(normed, count, {{&a.keyWeight, nullptr}, {&a.valueWeight, a.valueBias.data()}}, rest);
            kernels::splitHeads(rest, count, 2 * width_, width_, heads_, keys, t, first);
            kernels::splitHeads(rest + w, count, 2 * width_, width_, heads_, values, t, first);
        });
        forChunks(t, attentionRows, [&](int first, int count) {
            stage();
            float* rows = x + static_cast<std::size_t>(first) * w;
            kernels::layerNorm(rows, count, width_, gamma, beta, normed);
            kernels::linear(normed, count, {{&a.queryWeight, a.queryBias.data()}}, rest);
            kernels::attention(rest, count, width_, keys, values, t, width_, heads_, normed, width_);
            stage();
            kernels::linear(normed, count, {{&a.outWeight, a.outBias.data()}}, rows, kernels::LinearResult::addTo);
        });
        // x += fc2(gelu(fc1(norm(x)))), a slice of the hidden layer at a
        // time: the slice's rows of fc1, then the same columns of fc2.
        const MlpWeights& mlp = layer.mlp;
        kernels::layerNorm(x, t, width_, layer.mlpNorm.gamma.data(), layer.mlpNorm.beta.data(), normed);
        for (int first = 0; first < ffnWidth_; first += hiddenSlice) {
            const int count = std::min(hiddenSlice, ffnWidth_ - first);
            const HalfMatrix fc1Rows{mlp.fc1Weight.row(first), count, mlp.fc1Weight.columns, nullptr};
            float* hiddenSliceRows = wide.data();
            stage();
            kernels::linear(normed, t, {{&fc1Rows, mlp.fc1Bias.data() + first}}, hiddenSliceRows, kernels::LinearResult::storeGelu);
            stage();
            kernels::linear(hiddenSliceRows, t, {{&mlp.fc2Weight, first == 0 ? mlp.fc2Bias.data() : nullptr, first, count}}, x,
                            kernels::LinearResult::addTo);
        }
    }
    wide.release();
    kernels::releaseWidenedWeights();

    kernels::layerNorm(x, t, width_, finalNorm_.gamma.data(), finalNorm_.beta.data(), normed);

    // [frames, width] to the output's [width, frames], in blocks of channels
    // so that the reads of each frame stay within a cache line or two.
    std::vector<float> output(size);
    kernels::parallelRows(width_, 16, [&](int begin, int end) {
        for (int f = 0; f < t; ++f) {
            const float* in = normed + static_cast<std::size_t>(f) * w;
            for (int c = begin; c < end; ++c) output[static_cast<std::size_t>(c) * t + f] = in[c];
        }
    });
#if defined(__GLIBC__)
    // Small buffers of the run's stages (per block, per thread) were freed
    // into the allocator's pools, scattered between live ones where it would
    // keep them: hand their pages back while the output is all that is held.
    malloc_trim(0);
#endif
    Outputs outputs;
    outputs.emplace("encoder_output_embeds", std::move(output));
    return outputs;
}

}  // namespace murmelo
