#include "platform/ml/text_decoder_program.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/ml/compute_pool.h"
#include "platform/ml/float16.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/matrix_vector_pieces.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/parallel_stages.h"
#include "platform/ml/scratch_buffer.h"
#include "platform/ml/vector_kernels.h"
#include "platform/ml/work_priority.h"

namespace murmelo {

TextDecoderProgram::TextDecoderProgram(const ModelManifest& manifest, const SafetensorsFile& weights)
    : residency_(std::make_shared<Residency>()),
      width_(manifest.dimension("width")),
      heads_(manifest.dimension("heads")),
      ffnWidth_(manifest.dimension("ffnWidth")),
      vocabulary_(manifest.dimension("vocabulary")),
      cacheLength_(manifest.dimension("maxTokenContext")),
      positionCount_(manifest.dimension("positions")),
      encoderFrames_(manifest.dimension("encoderFrames")),
      contextCache_(16, [residency = residency_] { residency->releaseIfIdle(); }) {
    residency_->weights = weights;
    const int layerCount = manifest.dimension("layers");
    if (width_ % heads_ != 0) throw MLError("Model manifest: width must be a multiple of heads");
    const int e = layerCount * width_;
    requireFeature(manifest, true, "input_ids", {1});
    requireFeature(manifest, true, "cache_length", {1});
    requireFeature(manifest, true, "key_cache", {1, e, 1, cacheLength_});
    requireFeature(manifest, true, "value_cache", {1, e, 1, cacheLength_});
    requireFeature(manifest, true, "kv_cache_update_mask", {1, cacheLength_});
    requireFeature(manifest, true, "encoder_output_embeds", {1, width_, 1, encoderFrames_});
    requireFeature(manifest, true, "decoder_key_padding_mask", {1, cacheLength_});
    requireFeature(manifest, false, "logits", {1, 1, vocabulary_});
    logitsInPlace_ = manifest.output("logits")->multiArrayConstraint->dataType == MLMultiArrayDataType::Float32;
    requireFeature(manifest, false, "key_cache_updates", {1, e, 1, 1});
    requireFeature(manifest, false, "value_cache_updates", {1, e, 1, 1});

    if (const auto it = manifest.dimensions.find("alignmentHeads"); it != manifest.dimensions.end()) {
        if (!it->second.is_array()) throw MLError("Model manifest: alignmentHeads must be a list of [layer, head]");
        for (const auto& pair : it->second) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer() ||
                pair[0].get<int>() < 0 || pair[0].get<int>() >= layerCount || pair[1].get<int>() < 0 ||
                pair[1].get<int>() >= heads_) {
                throw MLError("Model manifest: alignmentHeads entry " + pair.dump() + " is not a [layer, head] of this model");
            }
            alignmentHeads_.emplace_back(pair[0].get<int>(), pair[1].get<int>());
        }
    }
    if (manifest.output("alignment_heads_weights")) {
        requireFeature(manifest, false, "alignment_heads_weights", {1, encoderFrames_});
        if (alignmentHeads_.empty()) throw MLError("Model manifest: alignment_heads_weights is declared without alignmentHeads");
        outputsAlignment_ = true;
    }

    tokenEmbedding_ = weights.halfMatrix("decoder.embed_tokens.weight", {vocabulary_, width_});
    positions_ = weights.floats("decoder.embed_positions.weight", {positionCount_, width_});
    for (int l = 0; l < layerCount; ++l) {
        const std::string prefix = "decoder.layers." + std::to_string(l);
        layers_.push_back(Layer{LayerNormWeights::load(weights, prefix + ".self_attn_layer_norm", width_),
                                AttentionWeights::load(weights, prefix + ".self_attn", width_),
                                LayerNormWeights::load(weights, prefix + ".encoder_attn_layer_norm", width_),
                                AttentionWeights::load(weights, prefix + ".encoder_attn", width_),
                                LayerNormWeights::load(weights, prefix + ".final_layer_norm", width_),
                                MlpWeights::load(weights, prefix, width_, ffnWidth_)});
    }
    finalNorm_ = LayerNormWeights::load(weights, "decoder.layer_norm", width_);
}

namespace {

// The cross-attention's share of work per piece: bigger than the products'
// pieces, as its keys and values are read once per step from a stretch of
// several MB, and the longer a piece reads on, the closer it comes to the
// memory's speed.
constexpr std::size_t kCrossRunBytes = 256 * 1024;

// Positions [begin, end) of the cache minus those holding this step's own key
// and value (ascending), as runs of positions read from the cache.
template <typename Body>
void forCacheRuns(std::size_t end, const std::vector<std::size_t>& own, Body body) {
    std::size_t begin = 0;
    for (const std::size_t j : own) {
        if (j > begin) body(begin, j);
        begin = j + 1;
    }
    if (end > begin) body(begin, end);
}

float dot(const float* a, const float* b, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

void TextDecoderProgram::Residency::beginStep() {
    std::lock_guard lock(mutex);
    ++runningSteps;
    if (!mapped) {
        weights.mapIn();
        mapped = true;
    }
}

void TextDecoderProgram::Residency::endStep() {
    std::lock_guard lock(mutex);
    --runningSteps;
}

void TextDecoderProgram::Residency::releaseIfIdle() {
    std::lock_guard lock(mutex);
    if (runningSteps > 0 || !mapped) return;
    weights.releaseAll();
    mapped = false;
}

EncoderContext TextDecoderProgram::computeContext(const MLMultiArray& encoderOutput, const MLPredictionOptions& options) const {
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t frames = static_cast<std::size_t>(encoderFrames_);
    const std::size_t size = w * frames;
    // The encoder output as floats, [width, frames]: one row of frames per
    // channel, as the context's rows are, so that the keys (Wk E) and values
    // (Wv E + b) are products of the weights with it as it lies, without a
    // transpose on either side.
    ScratchBuffer widened;
    std::vector<float> floatScratch;
    const float* embeds = nullptr;
    if (encoderOutput.dataType() == MLMultiArrayDataType::Float16) {
        std::vector<std::uint16_t> halfScratch;
        const std::uint16_t* half = kernels::halfValues(encoderOutput, halfScratch);
        widened = ScratchBuffer(size);
        widened.populate();
        kernels::parallelRows(width_, 64, [&](int begin, int end) {
            const std::size_t first = static_cast<std::size_t>(begin) * frames;
            halfToFloat(half + first, widened.data() + first, static_cast<std::size_t>(end - begin) * frames);
        });
        embeds = widened.data();
    } else {
        embeds = kernels::floatValues(encoderOutput, floatScratch);
    }
    // The context in pages of its own, written only by the products (no
    // clearing first), each layer's keys then its values.
    const std::size_t layerCount = layers_.size();
    EncoderContext context;
    context.storage = ScratchBuffer((2 * layerCount * size + 1) / 2);
    context.storage.populate();
    auto* halves = reinterpret_cast<std::uint16_t*>(context.storage.data());
    for (std::size_t l = 0; l < layerCount; ++l) {
        context.keys.push_back(halves + 2 * l * size);
        context.values.push_back(halves + (2 * l + 1) * size);
    }
    // Several layers a pass, so that every pass has blocks enough for all the
    // threads; a non-urgent context gives way to urgent work between passes
    // (a pass is a fraction of one encoder layer's work). The context of a
    // larger model is seconds of work on a busy machine: a stop is asked
    // before each pass, and once it is asked the pass leaves out its blocks
    // not yet begun (a block is a small part of one layer), so the step ends
    // with MLPredictionStopped within a block or so and keeps nothing of the
    // context.
    constexpr std::size_t kLayersPerPass = 4;
    const std::size_t passes = (layerCount + kLayersPerPass - 1) / kLayersPerPass;
    const std::size_t layersPerPass = (layerCount + passes - 1) / passes;
    for (std::size_t first = 0; first < layerCount; first += layersPerPass) {
        if (options.stageBegins) options.stageBegins();
        if (options.stop.stop_requested()) throw MLPredictionStopped();
        WorkPriority::yieldToUrgent();
        std::vector<kernels::HalfChannelProduct> products;
        for (std::size_t l = first; l < std::min(layerCount, first + layersPerPass); ++l) {
            const AttentionWeights& cross = layers_[l].cross;
            products.push_back({&cross.keyWeight, nullptr, halves + 2 * l * size});
            products.push_back({&cross.valueWeight, cross.valueBias.data(), halves + (2 * l + 1) * size});
        }
        kernels::channelProducts(embeds, encoderFrames_, products, kernels::vectorKernels(), options.stop);
    }
    if (options.stop.stop_requested()) throw MLPredictionStopped();
    return context;
}

ModelProgram::Outputs TextDecoderProgram::run(const std::map<std::string, MLMultiArray>& inputs,
                                              const MLPredictionOptions& options) const {
    residency_->beginStep();
    struct StepEnd {
        Residency& residency;
        ~StepEnd() { residency.endStep(); }
    } stepEnd{*residency_};
    const double tokenValue = inputs.at("input_ids").number(0);
    const double positionValue = inputs.at("cache_length").number(0);
    if (!(tokenValue >= 0 && tokenValue < vocabulary_)) {
        throw MLError("Prediction input 'input_ids' holds token " + std::to_string(static_cast<long long>(tokenValue)) +
                      ", outside the vocabulary of " + std::to_string(vocabulary_));
    }
    if (!(positionValue >= 0 && positionValue < std::min(positionCount_, cacheLength_))) {
        throw MLError("Prediction input 'cache_length' holds position " +
                      std::to_string(static_cast<long long>(positionValue)) + ", outside 0..<" +
                      std::to_string(std::min(positionCount_, cacheLength_)));
    }
    const auto token = static_cast<std::size_t>(tokenValue);
    const auto position = static_cast<std::size_t>(positionValue);
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t s = static_cast<std::size_t>(cacheLength_);
    const std::size_t frames = static_cast<std::size_t>(encoderFrames_);
    const int headWidth = width_ / heads_;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    const auto& vector = kernels::vectorKernels();

    // The caches are read where they lie (converted only when they are not
    // contiguous half floats), and only up to the last position attention may
    // use: later positions carry the padding mask's large negative value and
    // weigh exactly nothing after the softmax.
    std::vector<std::uint16_t> keyScratch, valueScratch;
    const std::uint16_t* keyCache = kernels::halfValues(inputs.at("key_cache"), keyScratch);
    const std::uint16_t* valueCache = kernels::halfValues(inputs.at("value_cache"), valueScratch);
    const std::vector<float> updateMask = kernels::readFloats(inputs.at("kv_cache_update_mask"));
    const std::vector<float> padding = kernels::readFloats(inputs.at("decoder_key_padding_mask"));
    std::size_t filled = 0;
    for (std::size_t j = 0; j < s; ++j) {
        if (updateMask[j] != 0.0f || padding[j] > -1000.0f) filled = j + 1;
    }
    if (filled == 0) filled = s;  // nothing open: the softmax spreads over every position, as without the cut
    std::vector<std::size_t> own;  // positions whose key and value are this step's
    for (std::size_t j = 0; j < filled; ++j) {
        if (updateMask[j] != 0.0f) own.push_back(j);
    }

    const MLMultiArray& encoderOutput = inputs.at("encoder_output_embeds");
    const auto context = contextCache_.lookup(encoderOutput, [&] { return computeContext(encoderOutput, options); });

    std::vector<float> x(w);
    halfToFloat(tokenEmbedding_.row(static_cast<int>(token)), x.data(), w);
    for (std::size_t c = 0; c < w; ++c) x[c] += positions_[position * w + c];

    std::vector<float> keyUpdates(layers_.size() * w), valueUpdates(layers_.size() * w);
    std::vector<float> alignment(frames, 0.0f);
    std::vector<float> normed(w), q(w), k(w), v(w), attended(w), expanded(static_cast<std::size_t>(ffnWidth_));
    // The logits (about 200 KB for a vocabulary of 50 000) are written where
    // the prediction hands them on when they are declared as floats, rather
    // than copied there after the step.
    MLMultiArray logitsArray;
    std::vector<float> logitsValues;
    float* logits = nullptr;
    if (logitsInPlace_) {
        logitsArray = MLMultiArray({1, 1, vocabulary_}, MLMultiArrayDataType::Float32);
        logits = logitsArray.data<float>();
    } else {
        logitsValues.resize(static_cast<std::size_t>(vocabulary_));
        logits = logitsValues.data();
    }
    const std::size_t heads = static_cast<std::size_t>(heads_);
    const std::size_t headRows = static_cast<std::size_t>(headWidth);
    // The cross-attention works on blocks of 16 channels of a head (48 KB of
    // keys or values over 1500 frames), or on whole heads when they are narrower.
    const std::size_t channelsPerBlock = headRows % 16 == 0 ? 16 : headRows;
    const std::size_t channelBlocks = headRows / channelsPerBlock;
    const std::size_t blockCount = heads * channelBlocks;
    std::vector<float> scaledQuery(w), crossWeights(heads * frames);
    // Every block's share of its head's scores, written whole by the block
    // before it is read: kept by the calling thread from step to step (a few
    // hundred KB), so that no step clears or maps it anew. The threads of the
    // step reach it through this pointer, not as thread-local storage of their own.
    thread_local std::vector<float> partialScratch;
    partialScratch.resize(blockCount * frames);
    float* const partialScores = partialScratch.data();
    const auto blocksLeft = std::make_unique<std::atomic<std::size_t>[]>(heads);
    const auto headWeighed = std::make_unique<std::atomic<std::uint32_t>[]>(heads);  // a head's weights are ready
    // Runs of the cross-attention of about kCrossRunBytes, as many as a whole
    // number of rounds over the threads (at most one block each).
    auto crossRuns = [&](std::size_t threads) {
        const std::size_t bytes = blockCount * channelsPerBlock * frames * sizeof(std::uint16_t);
        std::size_t runs = std::max<std::size_t>(1, (bytes + kCrossRunBytes - 1) / kCrossRunBytes);
        runs = (runs + threads - 1) / threads * threads;
        return std::min(runs, blockCount);
    };

    // Rows of each layer's query, key and value still to come per head, and
    // whether they all came: a head's self-attention starts as soon as its own
    // rows are there.
    const std::size_t layerHeads = layers_.size() * heads;
    const auto rowsLeft = std::make_unique<std::atomic<std::size_t>[]>(layerHeads);
    for (std::size_t i = 0; i < layerHeads; ++i) rowsLeft[i].store(3 * headRows, std::memory_order_relaxed);
    const auto headQueried = std::make_unique<std::atomic<std::uint32_t>[]>(layerHeads);
    auto countRows = [&](std::size_t l, const kernels::MatrixVectorPieces::Rows& rows) {
        for (std::size_t h = static_cast<std::size_t>(rows.begin) / headRows;
             h < heads && h * headRows < static_cast<std::size_t>(rows.end); ++h) {
            const std::size_t from = std::max(h * headRows, static_cast<std::size_t>(rows.begin));
            const std::size_t to = std::min((h + 1) * headRows, static_cast<std::size_t>(rows.end));
            if (rowsLeft[l * heads + h].fetch_sub(to - from, std::memory_order_acq_rel) == to - from) {
                ParallelStages::raise(headQueried[l * heads + h]);
            }
        }
    };

    auto selfAttention = [&](std::size_t l, std::size_t h) {
        thread_local std::vector<float> scores, sums;
        scores.assign(filled, 0.0f);
        sums.resize(headRows);
        const std::size_t row = h * headRows;
        for (std::size_t c = row; c < row + headRows; ++c) scaledQuery[c] = scale * q[c];
        const std::uint16_t* keys = keyCache + (l * w + row) * s;
        const std::uint16_t* values = valueCache + (l * w + row) * s;
        // The head's cache rows lie a whole cache length apart, each only a
        // few lines long early in a decoding: asking for the start of all of
        // them at once (into the second-level cache) lets the memory serve them
        // together instead of one row after another; the rest of a long row
        // the processor fetches ahead by itself.
        const std::size_t startBytes = std::min<std::size_t>(filled * sizeof(std::uint16_t), 256);
        for (std::size_t c = 0; c < headRows; ++c) {
            const char* keyRow = reinterpret_cast<const char*>(keys + c * s);
            const char* valueRow = reinterpret_cast<const char*>(values + c * s);
            for (std::size_t offset = 0; offset < startBytes; offset += 64) {
                __builtin_prefetch(keyRow + offset, 0, 2);
                __builtin_prefetch(valueRow + offset, 0, 2);
            }
        }
        forCacheRuns(filled, own, [&](std::size_t begin, std::size_t end) {
            vector.axpyRowsHalf(keys + begin, headRows, s, scaledQuery.data() + row, end - begin, scores.data() + begin);
        });
        for (const std::size_t j : own) scores[j] = dot(scaledQuery.data() + row, k.data() + row, headWidth);
        for (std::size_t j = 0; j < filled; ++j) scores[j] += padding[j];
        vector.softmax(scores.data(), filled);
        float* out = attended.data() + row;
        std::fill(out, out + headRows, 0.0f);
        forCacheRuns(filled, own, [&](std::size_t begin, std::size_t end) {
            vector.dotRowsHalf(values + begin, headRows, s, scores.data() + begin, end - begin, sums.data());
            for (std::size_t c = 0; c < headRows; ++c) out[c] += sums[c];
        });
        for (const std::size_t j : own) {
            for (std::size_t c = 0; c < headRows; ++c) out[c] += scores[j] * v[row + c];
        }
    };
    auto norm = [&](const LayerNormWeights& weights) {
        kernels::layerNorm(x.data(), 1, width_, weights.gamma.data(), weights.beta.data(), normed.data());
    };

    // The whole step is one parallel region: each layer is a handful of
    // stages, each a product or attention split over the threads, its serial
    // remainder (a layer norm, a residual's bookkeeping) done by the thread
    // that finishes the stage's last piece.
    norm(layers_.front().selfNorm);
    using kernels::LinearResult;
    // Each layer's products cut into pieces, all made up front: a thread done
    // with its part of a stage reads ahead the weights of its own pieces of
    // the next one while the others finish.
    const std::size_t threads = ParallelStages::plannedThreads();
    struct LayerPieces {
        kernels::MatrixVectorPieces qkv, selfOut, crossOut, fc1, fc2;
    };
    std::vector<LayerPieces> pieces;
    pieces.reserve(layers_.size());
    for (const Layer& layer : layers_) {
        pieces.push_back(LayerPieces{
            kernels::MatrixVectorPieces({{&layer.self.queryWeight, layer.self.queryBias.data(), q.data()},
                                         {&layer.self.keyWeight, nullptr, k.data()},
                                         {&layer.self.valueWeight, layer.self.valueBias.data(), v.data()}},
                                        threads),
            kernels::MatrixVectorPieces({{&layer.self.outWeight, layer.self.outBias.data(), x.data(), LinearResult::addTo}},
                                        threads),
            kernels::MatrixVectorPieces({{&layer.cross.outWeight, layer.cross.outBias.data(), x.data(), LinearResult::addTo}},
                                        threads),
            kernels::MatrixVectorPieces(
                {{&layer.mlp.fc1Weight, layer.mlp.fc1Bias.data(), expanded.data(), LinearResult::storeGelu}}, threads, 16),
            kernels::MatrixVectorPieces({{&layer.mlp.fc2Weight, layer.mlp.fc2Bias.data(), x.data(), LinearResult::addTo}},
                                        threads)});
    }
    const kernels::MatrixVectorPieces project({{&tokenEmbedding_, nullptr, logits}}, threads);
    double productFlops = project.flops();
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const LayerPieces& p = pieces[l];
        productFlops += p.qkv.flops() + p.selfOut.flops() + 2.0 * static_cast<double>(layers_[l].cross.queryWeight.count()) +
                        p.crossOut.flops() + p.fc1.flops() + p.fc2.flops();
    }
    // The stop is asked as each layer begins and before the logits: the first
    // time here, then in the tail of each layer's last stage, which leaves
    // the answer where every thread of the region reads it once that stage is
    // complete, so that all of them leave the region at the same point.
    auto stopAsked = [&options] {
        if (options.stageBegins) options.stageBegins();
        return options.stop.stop_requested();
    };
    if (stopAsked()) throw MLPredictionStopped();
    // Atomic: a thread that ran no piece of a layer's last stage reads it
    // for the layer before while the tail of this one writes it.
    std::atomic<bool> stopped{false};
    ParallelStages::run(6 * layers_.size() + 1, [&](ParallelStages& stages) {
        auto aheadOf = [](const kernels::MatrixVectorPieces& next) {
            return [&next](std::size_t piece) { return next.weightsOf(piece); };
        };
        const std::size_t runs = crossRuns(threads);
        const std::size_t blocksPerRun = (blockCount + runs - 1) / runs;
        // The blocks [first, second) of the cross-attention's piece `piece`:
        // a thread's runs of scores and of values cover the same consecutive
        // heads, so its values mostly wait for its own scores.
        auto blocksOf = [&](std::size_t piece) {
            const std::size_t run = ParallelStages::inOrderOfOwners(piece % runs, runs, threads);
            const std::size_t begin = std::min(blockCount, run * blocksPerRun);
            return std::pair{begin, std::min(blockCount, begin + blocksPerRun)};
        };
        for (std::size_t l = 0; l < layers_.size(); ++l) {
            const Layer& layer = layers_[l];
            const LayerPieces& p = pieces[l];
            const std::uint16_t* crossKeys = context->keys[l];
            const std::uint16_t* crossValues = context->values[l];
            // Self-attention over the cache, with this step's key and value at
            // the updated positions, in one stage: the pieces of the query's,
            // key's and value's products, then the heads, each waiting for its rows.
            stages.forEach(
                p.qkv.count() + heads,
                [&](std::size_t piece) {
                    if (piece < p.qkv.count()) {
                        countRows(l, p.qkv.run(piece, normed.data()));
                        return;
                    }
                    const std::size_t h = piece - p.qkv.count();
                    ParallelStages::awaitRaised(headQueried[l * heads + h]);
                    selfAttention(l, h);
                },
                [&] {
                    std::copy(k.begin(), k.end(), keyUpdates.begin() + static_cast<std::ptrdiff_t>(l * w));
                    std::copy(v.begin(), v.end(), valueUpdates.begin() + static_cast<std::ptrdiff_t>(l * w));
                },
                aheadOf(p.selfOut), p.qkv.count());
            stages.forEach(
                p.selfOut.count(), [&](std::size_t piece) { p.selfOut.run(piece, attended.data()); },
                [&] {
                    norm(layer.crossNorm);
                    for (std::size_t h = 0; h < heads; ++h) {
                        blocksLeft[h].store(channelBlocks, std::memory_order_relaxed);
                        headWeighed[h].store(0, std::memory_order_relaxed);
                    }
                },
                [&](std::size_t piece) {
                    // A run of the scores reads its blocks' keys, one stretch.
                    if (piece >= runs) return ParallelStages::ReadAhead{};
                    const auto [begin, end] = blocksOf(piece);
                    if (begin == end) return ParallelStages::ReadAhead{};
                    return ParallelStages::ReadAhead{crossKeys + begin * channelsPerBlock * frames,
                                                     (end - begin) * channelsPerBlock * frames * sizeof(std::uint16_t)};
                });

            // Cross-attention over the encoder frames, keys and values from the
            // context, in one stage. Its pieces are runs of channel blocks, each
            // a contiguous stretch of keys or values, about as many as a whole
            // number of rounds over the threads. First come the runs of the
            // scores: each block's query channels (a block needs only its own
            // channels of the query, so the query's product needs no stage of its
            // own) and its share of its head's scores, the last block of a head
            // adding the shares up and normalising them. Then the runs of the
            // weighted values, each waiting for its heads' weights: they were all
            // handed out before, so they are in the works.
            auto scoreBlock = [&](std::size_t block) {
                const std::size_t row = block * channelsPerBlock;
                vector.dotRowsHalf(layer.cross.queryWeight.row(static_cast<int>(row)), channelsPerBlock, w, normed.data(), w,
                                   q.data() + row);
                for (std::size_t c = row; c < row + channelsPerBlock; ++c) {
                    scaledQuery[c] = scale * (q[c] + layer.cross.queryBias[c]);
                }
                float* partial = partialScores + block * frames;
                std::fill(partial, partial + frames, 0.0f);
                vector.axpyRowsHalf(crossKeys + row * frames, channelsPerBlock, frames, scaledQuery.data() + row, frames, partial);
                const std::size_t head = block / channelBlocks;
                if (blocksLeft[head].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
                float* weights = crossWeights.data() + head * frames;
                const float* first = partialScores + head * channelBlocks * frames;
                std::copy(first, first + frames, weights);
                for (std::size_t b = 1; b < channelBlocks; ++b) {
                    const float* more = first + b * frames;
#pragma omp simd
                    for (std::size_t f = 0; f < frames; ++f) weights[f] += more[f];
                }
                vector.softmax(weights, frames);
                ParallelStages::raise(headWeighed[head]);
            };
            auto weighValues = [&](std::size_t firstBlock, std::size_t endBlock) {
                // One product per head the run touches, over the run's channels of that head.
                for (std::size_t block = firstBlock; block < endBlock;) {
                    const std::size_t head = block / channelBlocks;
                    const std::size_t end = std::min(endBlock, (head + 1) * channelBlocks);
                    ParallelStages::awaitRaised(headWeighed[head]);
                    const std::size_t row = block * channelsPerBlock;
                    vector.dotRowsHalf(crossValues + row * frames, (end - block) * channelsPerBlock, frames,
                                       crossWeights.data() + head * frames, frames, attended.data() + row);
                    block = end;
                }
            };
            stages.forEach(
                2 * runs,
                [&](std::size_t piece) {
                    const auto [begin, end] = blocksOf(piece);
                    if (piece < runs) {
                        for (std::size_t block = begin; block < end; ++block) scoreBlock(block);
                    } else {
                        weighValues(begin, end);
                    }
                },
                [&] {
                    if (!outputsAlignment_) return;
                    const float share = 1.0f / static_cast<float>(alignmentHeads_.size());
                    for (const auto& [alignmentLayer, head] : alignmentHeads_) {
                        if (alignmentLayer != static_cast<int>(l)) continue;
                        const float* weights = crossWeights.data() + static_cast<std::size_t>(head) * frames;
                        for (std::size_t f = 0; f < frames; ++f) alignment[f] += weights[f] * share;
                    }
                },
                aheadOf(p.crossOut), runs);
            stages.forEach(
                p.crossOut.count(), [&](std::size_t piece) { p.crossOut.run(piece, attended.data()); },
                [&] { norm(layer.mlpNorm); }, aheadOf(p.fc1));

            // The MLP: GELU on each piece of the expansion as it is made (pieces
            // of whole vector widths), then the projection back onto the residual.
            stages.forEach(
                p.fc1.count(), [&](std::size_t piece) { p.fc1.run(piece, normed.data()); }, [] {}, aheadOf(p.fc2));
            stages.forEach(
                p.fc2.count(), [&](std::size_t piece) { p.fc2.run(piece, expanded.data()); },
                [&] {
                    norm(l + 1 < layers_.size() ? layers_[l + 1].selfNorm : finalNorm_);
                    stopped.store(stopAsked(), std::memory_order_relaxed);
                },
                aheadOf(l + 1 < layers_.size() ? pieces[l + 1].qkv : project));
            if (stopped.load(std::memory_order_relaxed)) return;
        }
        stages.forEach(project.count(), [&](std::size_t piece) { project.run(piece, normed.data()); });
    });
    if (stopped.load(std::memory_order_relaxed)) throw MLPredictionStopped();
    kernels::addFlops(productFlops + 4.0 * static_cast<double>(layers_.size()) * w * static_cast<double>(filled + frames));

    Outputs outputs;
    if (logitsInPlace_) {
        outputs.emplace("logits", std::move(logitsArray));
    } else {
        outputs.emplace("logits", std::move(logitsValues));
    }
    outputs.emplace("key_cache_updates", std::move(keyUpdates));
    outputs.emplace("value_cache_updates", std::move(valueUpdates));
    if (outputsAlignment_) outputs.emplace("alignment_heads_weights", std::move(alignment));
    return outputs;
}

}  // namespace murmelo
