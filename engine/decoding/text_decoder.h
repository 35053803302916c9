#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "engine/decoding/decoding_inputs.h"
#include "engine/decoding/language_logits_filter.h"
#include "engine/decoding/text_decoding.h"
#include "engine/models/whisper_ml_model.h"
#include "engine/support/early_stop_actor.h"

namespace murmelo {

// The Whisper text decoder with a key-value cache ("TextDecoder"). It predicts the logits of the
// next token from one input token, the window's encoder embeddings and the cache of the tokens
// decoded so far. Shared by concurrent transcriptions: each decodes with its own DecodingInputs;
// the decoder's own fields are guarded.
//
// The geometry properties and `predictLogits` are virtual, so a stand-in model (a scripted one
// in tests) can take the real model's place while the rest of the decoder runs unchanged.
class TextDecoder : public TextDecoding, public WhisperMLModel {
public:
    TextDecoder() = default;

    std::shared_ptr<const WhisperTokenizer> tokenizer() const override;
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override;
    std::shared_ptr<WhisperMLModel> prefillData() const override;
    void setPrefillData(std::shared_ptr<WhisperMLModel> prefillData) override;
    bool isModelMultilingual() const override;
    void setIsModelMultilingual(bool multilingual) override;
    std::vector<std::shared_ptr<const LogitsFiltering>> logitsFilters() const override;
    void setLogitsFilters(std::vector<std::shared_ptr<const LogitsFiltering>> filters) override;

    bool outputsAlignmentWeights() const override;
    std::optional<int> logitsSize() const override;
    std::optional<int> kvCacheEmbedDim() const override;
    std::optional<int> kvCacheMaxSequenceLength() const override;
    std::optional<int> encoderOutputDim() const override;
    std::optional<int> encoderEmbedDim() const override;

    // Model, prefill holder and language filter become absent; tokenizer, multilingual flag and
    // filters stay.
    void unloadModel() override;

    // Needs a TextDecoderMLMultiArrayInputType (else WhisperError transcriptionFailed "Input must
    // be TextDecoderMLMultiArrayInputType"); answers a TextDecoderMLMultiArrayOutputType, empty
    // without a model. A model output without logits or cache updates fails with
    // WhisperError decodingLogitsFailed.
    std::unique_ptr<TextDecoderOutputType> predictLogits(const TextDecoderInputType& input,
                                                         std::stop_token stop = {}) override;
    // The same step from the seven input arrays in the model's order; answers (logits, key cache
    // updates, value cache updates, alignment weights), all absent without a model.
    std::tuple<std::optional<MLMultiArray>, std::optional<MLMultiArray>, std::optional<MLMultiArray>, std::optional<MLMultiArray>>
    predictLogitsFromArrays(MLMultiArray inputIds, MLMultiArray cacheLength, MLMultiArray keyCache, MLMultiArray valueCache,
                            MLMultiArray kvCacheUpdateMask, MLMultiArray encoderOutputEmbeds,
                            MLMultiArray decoderKeyPaddingMask, std::stop_token stop = {});
    std::unique_ptr<DecodingInputsType> makeDecoderInputs(const std::vector<int>& prompt) override;
    DecodingInputsType& prefillDecoderInputs(DecodingInputsType& inputs, const std::optional<DecodingOptions>& options,
                                             std::stop_token stop = {}) override;
    std::optional<std::pair<MLMultiArray, MLMultiArray>> prefillKVCache(const MLMultiArray& task, const MLMultiArray& language,
                                                                        std::stop_token stop = {}) override;
    DecodingResult decodeText(const MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const TranscriptionCallback& callback = {},
                              std::stop_token stop = {}) override;
    DecodingResult detectLanguage(const MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                  const DecodingOptions& options, float temperature, std::stop_token stop = {}) override;

    // The filters of one window, in order: the configured ones, blank suppression, token
    // suppression, timestamp rules (as the options ask).
    std::vector<std::shared_ptr<const LogitsFiltering>> buildLogitsFilters(const DecodingOptions& options, int startIndex,
                                                                           int promptLength,
                                                                           const WhisperTokenizer& tokenizer) const;

    // The language filter of the detections, built once per loaded model.
    std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter() const;

    EarlyStopActor& earlyStopActor() { return earlyStopActor_; }

private:
    std::shared_ptr<const LanguageLogitsFilter> languageFilterFor(const WhisperTokenizer& tokenizer, int logitsSize);
    // The no-speech token's probability in the raw logits of the start-of-transcript position.
    float noSpeechProbability(const MLMultiArray& logits, const WhisperTokenizer& tokenizer) const;

    mutable std::mutex mutex_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    std::shared_ptr<WhisperMLModel> prefillData_;
    bool isModelMultilingual_ = false;
    std::vector<std::shared_ptr<const LogitsFiltering>> logitsFilters_;
    std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter_;
    EarlyStopActor earlyStopActor_;
};

}  // namespace murmelo
