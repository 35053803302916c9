#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "engine/decoding/decoding_inputs_type.h"
#include "engine/decoding/decoding_options.h"
#include "engine/decoding/decoding_result.h"
#include "engine/decoding/logits_filtering.h"
#include "engine/decoding/text_decoder_input_type.h"
#include "engine/decoding/text_decoder_output_type.h"
#include "engine/decoding/token_sampling.h"
#include "engine/models/whisper_ml_model.h"
#include "engine/models/whisper_tokenizer.h"
#include "engine/results/transcription_progress.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// Receives the progress of a window after each decoding step; answering false asks the window
// to stop early (absent or true lets it go on).
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

// The text decoder stage: the decoder model's geometry, the decoder inputs with their prompt,
// caches and masks, one prediction per token position, the decoding loop of a window and
// language detection. Failures are WhisperError unless said otherwise; a stop request on the
// stop token fails with std::system_error (operation_canceled) before the next prediction.
class TextDecoding {
public:
    virtual ~TextDecoding() = default;

    virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const = 0;
    virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) = 0;
    // Holder of the optional cache-prefill model.
    virtual std::shared_ptr<WhisperMLModel> prefillData() const = 0;
    virtual void setPrefillData(std::shared_ptr<WhisperMLModel> prefillData) = 0;
    virtual bool isModelMultilingual() const = 0;
    virtual void setIsModelMultilingual(bool multilingual) = 0;
    // Filters applied before the per-window ones at every step.
    virtual std::vector<std::shared_ptr<const LogitsFiltering>> logitsFilters() const = 0;
    virtual void setLogitsFilters(std::vector<std::shared_ptr<const LogitsFiltering>> filters) = 0;

    // Geometry of the loaded model; absent without a model.
    virtual bool outputsAlignmentWeights() const = 0;
    virtual std::optional<int> logitsSize() const = 0;
    virtual std::optional<int> kvCacheEmbedDim() const = 0;
    virtual std::optional<int> kvCacheMaxSequenceLength() const = 0;
    virtual std::optional<int> encoderOutputDim() const = 0;
    virtual std::optional<int> encoderEmbedDim() const = 0;

    // One decoder step. Answers nothing when the input is of an unusable kind for this decoder.
    virtual std::unique_ptr<TextDecoderOutputType> predictLogits(const TextDecoderInputType& input,
                                                                 std::stop_token stop = {}) = 0;
    // Fresh decoder inputs for the prompt: empty caches, position 0 open.
    virtual std::unique_ptr<DecodingInputsType> makeDecoderInputs(const std::vector<int>& prompt) = 0;
    // Builds the window prompt from the options and, when asked and possible, prefills the
    // cache; answers the same inputs.
    virtual DecodingInputsType& prefillDecoderInputs(DecodingInputsType& inputs, const std::optional<DecodingOptions>& options,
                                                     std::stop_token stop = {}) = 0;
    // The prefill model's key and value caches for a task and language; nothing without one.
    virtual std::optional<std::pair<MLMultiArray, MLMultiArray>> prefillKVCache(const MLMultiArray& task,
                                                                                const MLMultiArray& language,
                                                                                std::stop_token stop = {}) = 0;
    // Decodes one window from the prepared inputs. A first sampled token below
    // `firstTokenLogProbThreshold` ends the decoding before that token: the answer then asks for
    // a fallback and holds no words, an attempt to retry rather than a window's text.
    virtual DecodingResult decodeText(const MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                      const DecodingOptions& options, const TranscriptionCallback& callback = {},
                                      std::stop_token stop = {}) = 0;
    // The language a window speaks, from one step restricted to language tokens.
    virtual DecodingResult detectLanguage(const MLMultiArray& encoderOutput, DecodingInputsType& inputs,
                                          TokenSampling& sampler, const DecodingOptions& options, float temperature,
                                          std::stop_token stop = {}) = 0;

    // Writes the slices [1, E, 1, n] into the caches [1, E, 1, S] at positions p ..< p + n,
    // element for element in the caches' storage type.
    static void updateKVCache(MLMultiArray& keyCache, const MLMultiArray& keySlice, MLMultiArray& valueCache,
                              const MLMultiArray& valueSlice, int position);
    // Writes the step's weights [1, O] into row position + 1 of the weights [S, O].
    static void updateAlignmentWeights(MLMultiArray& alignmentWeights, const MLMultiArray& slice, int position);
};

}  // namespace murmelo
