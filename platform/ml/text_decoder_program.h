#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/ml/encoder_context_cache.h"
#include "platform/ml/model_program.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/transformer_weights.h"

namespace murmelo {

// One step of the Whisper text decoder under the engine's cache contract.
//
// Inputs: "input_ids" [1] (the token), "cache_length" [1] (its position p),
// "key_cache"/"value_cache" [1, E, 1, S] with E = layers * width (layer l owns
// rows l*width ..< (l+1)*width), "kv_cache_update_mask" [1, S] (positions whose
// key and value are this step's own), "decoder_key_padding_mask" [1, S] (added
// to the attention scores: 0 where attention is allowed, -10000 elsewhere) and
// "encoder_output_embeds" [1, width, 1, O].
// Outputs: "logits" [1, 1, V], "key_cache_updates"/"value_cache_updates"
// [1, E, 1, 1] (this step's keys and values, to be stored at p by the caller)
// and, when declared, "alignment_heads_weights" [1, O]: the cross-attention
// weights of this token averaged over the alignment heads.
class TextDecoderProgram : public ModelProgram {
public:
    TextDecoderProgram(const ModelManifest& manifest, const SafetensorsFile& weights);
    Outputs run(const std::map<std::string, MLMultiArray>& inputs,
                const MLPredictionOptions& options) const override;
    std::size_t contextComputations() const override { return contextCache_.computations(); }

private:
    struct Layer {
        LayerNormWeights selfNorm;
        AttentionWeights self;
        LayerNormWeights crossNorm;
        AttentionWeights cross;
        LayerNormWeights mlpNorm;
        MlpWeights mlp;
    };
    EncoderContext computeContext(const MLMultiArray& encoderOutput, const MLPredictionOptions& options) const;

    // The weights are mapped into the process while the decoder has work: from
    // a step on a new encoder output until the last output it knows goes away
    // (the end of a window), so that between windows, while the encoder runs,
    // the process holds only the encoder's weights.
    struct Residency {
        SafetensorsFile weights;
        std::mutex mutex;
        int runningSteps = 0;
        bool mapped = false;

        void beginStep();
        void endStep();
        void releaseIfIdle();
    };
    std::shared_ptr<Residency> residency_;
    int width_, heads_, ffnWidth_, vocabulary_, cacheLength_, positionCount_, encoderFrames_;
    bool outputsAlignment_ = false;
    bool logitsInPlace_ = false;  // declared as floats: written straight into the output array
    std::vector<std::pair<int, int>> alignmentHeads_;  // (layer, head)
    HalfMatrix tokenEmbedding_;  // [vocabulary, width], also the output projection
    std::vector<float> positions_;
    std::vector<Layer> layers_;
    LayerNormWeights finalNorm_;
    mutable EncoderContextCache contextCache_;
};

}  // namespace murmelo
