/*
 * Decodes one window of encoder output into tokens, one model step per position, and feeds each
 * step's key and value slices back into the caches that the next step reads. The calls build on
 * each other: makeDecoderInputs allocates the buffers, prefillDecoderInputs writes the prompt and,
 * when it can, a ready-made start of the caches, and decodeText runs from the position stored in
 * cacheLength. Language detection is a single step on the same inputs that sets cacheLength to 0,
 * so it belongs before the prefill. Fields that can be swapped at run time are read through locked
 * accessors.
 */
#include "engine/decoding/text_decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/constants.h"
#include "engine/decoding/decoder_inputs_debug_table.h"
#include "engine/decoding/greedy_token_sampler.h"
#include "engine/models/model_utilities.h"
#include "engine/decoding/suppress_blank_filter.h"
#include "engine/decoding/suppress_tokens_filter.h"
#include "engine/support/logging.h"
#include "engine/support/utilities.h"
#include "engine/models/text_decoder_cache_prefill_input.h"
#include "engine/models/text_decoder_cache_prefill_output.h"
#include "engine/models/text_decoder_input.h"
#include "engine/decoding/text_decoder_ml_multi_array_input_type.h"
#include "engine/decoding/text_decoder_ml_multi_array_output_type.h"
#include "engine/models/text_decoder_output.h"
#include "engine/results/text_utilities.h"
#include "engine/decoding/timestamp_rules_filter.h"
#include "engine/whisper_error.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/ml_prediction_options.h"

namespace murmelo {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds; used when the options give no limit for the first timestamp, or give a NaN.
constexpr float kDefaultMaxInitialTimestamp = 1.0f;

// Durations come from the steady clock, so a change of the system time during a window cannot make
// them jump or turn negative.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds since the system clock's epoch, a point in time rather than a duration; it must not be
// mixed with values of the steady clock.
double absoluteTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The code operation_canceled is what lets a caller tell a requested stop from a failed decode.
std::system_error cancellation() {
    return std::system_error(std::make_error_code(std::errc::operation_canceled), "Decoding cancelled");
}

// Index of position `position` on the last dimension of a mask [1, S].
std::vector<int> maskIndex(const MLMultiArray& mask, int position) {
    // Leading dimensions stay 0: a mask of shape [1, 448] and position 5 give {0, 5}. A mask
    // without dimensions gives an empty index.
    std::vector<int> index(mask.shape().size(), 0);
    if (!index.empty()) index.back() = position;
    return index;
}

void setMask(MLMultiArray& mask, int position, double value) { mask.setNumberAt(maskIndex(mask, position), value); }

// 0 for a mask without dimensions, so that loops bounded by it do nothing.
int maskLength(const MLMultiArray& mask) { return mask.shape().empty() ? 0 : mask.shape().back(); }

// Trims the special-token marker characters "<", "|" and ">" from both ends.
std::string trimMarkers(const std::string& text) {
    const std::string markers = Constants::specialTokenMarkerCharacters;
    // In "<|en|>" the first kept character is at index 2 and the last at 3, which leaves "en".
    // Empty text, or text made of markers alone, has no such character and must return before
    // substr.
    const auto first = text.find_first_not_of(markers);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(markers);
    return text.substr(first, last - first + 1);
}

// Runs the progress callbacks of one window, in step order, on a thread of their own so that a
// slow callback never holds up decoding. `finish` waits until every posted callback has run;
// after that the queue accepts nothing more.
class CallbackQueue {
public:
    CallbackQueue() : worker_([this] { run(); }) {}
    // Destroying a std::thread that is still joinable ends the program, so the queue is drained
    // and the thread joined first.
    ~CallbackQueue() { finish(); }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            // Once finish has begun, a new job is dropped silently instead of being queued for a
            // worker that may already have ended.
            if (closing_) return;
            jobs_.push_back(std::move(job));
        }
        // Notified after the lock is released, so the woken worker does not block on the mutex at
        // once. One wake-up is enough because the worker is the single waiter.
        wake_.notify_one();
    }

    // A second call, such as the destructor's, finds worker_ no longer joinable and does nothing
    // more. It must not be called from a job: a thread cannot join itself.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        if (worker_.joinable()) worker_.join();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wake-ups as well as a notification sent before the
                // wait began.
                wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
                // The queue can be empty here only when closing_ is set, so jobs posted before
                // finish still run before the thread ends.
                if (jobs_.empty()) return;
                // Taken out under the lock but run after its release, so post does not have to
                // wait for a running callback.
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // An exception leaving the thread's function would end the whole program; caught here,
            // it costs one progress report and the next job still runs.
            try {
                job();
            } catch (const std::exception& e) {
                Logging::error("Progress callback failed:", e.what());
            } catch (...) {
                Logging::error("Progress callback failed");
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    // Guarded by mutex_, like jobs_; once set it is never cleared.
    bool closing_ = false;
    // Declared last so that it is initialised last: the thread uses the mutex, the condition and
    // the queue as soon as it starts.
    std::thread worker_;
};

float sumOf(const std::vector<float>& values) {
    float sum = 0.0f;
    for (float v : values) sum += v;
    return sum;
}

}  // namespace

// MARK: - Fields

std::shared_ptr<const WhisperTokenizer> TextDecoder::tokenizer() const {
    // The shared pointer is copied under the lock, so a decode that has fetched its tokenizer
    // keeps it alive and goes on using it even if setTokenizer swaps the field meanwhile. The
    // prefill data and the language filter are handed out the same way.
    std::lock_guard lock(mutex_);
    return tokenizer_;
}
void TextDecoder::setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
    std::lock_guard lock(mutex_);
    tokenizer_ = std::move(tokenizer);
}
std::shared_ptr<WhisperMLModel> TextDecoder::prefillData() const {
    std::lock_guard lock(mutex_);
    return prefillData_;
}
void TextDecoder::setPrefillData(std::shared_ptr<WhisperMLModel> prefillData) {
    std::lock_guard lock(mutex_);
    prefillData_ = std::move(prefillData);
}
bool TextDecoder::isModelMultilingual() const {
    std::lock_guard lock(mutex_);
    return isModelMultilingual_;
}
void TextDecoder::setIsModelMultilingual(bool multilingual) {
    std::lock_guard lock(mutex_);
    isModelMultilingual_ = multilingual;
}
std::vector<std::shared_ptr<const LogitsFiltering>> TextDecoder::logitsFilters() const {
    std::lock_guard lock(mutex_);
    // Answers a copy of the list, which buildLogitsFilters extends for one window without touching
    // the field.
    return logitsFilters_;
}
void TextDecoder::setLogitsFilters(std::vector<std::shared_ptr<const LogitsFiltering>> filters) {
    std::lock_guard lock(mutex_);
    logitsFilters_ = std::move(filters);
}
std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageLogitsFilter() const {
    std::lock_guard lock(mutex_);
    return languageLogitsFilter_;
}

// MARK: - Geometry

bool TextDecoder::outputsAlignmentWeights() const {
    // Asks only whether the model declares this output; the size itself does not matter.
    return ModelUtilities::outputDimension(model(), "alignment_heads_weights", 0).has_value();
}
// The vocabulary size, which detectLanguage needs for its filter. Like the other sizes here it is
// empty when it cannot be read from the model, so callers must check it.
std::optional<int> TextDecoder::logitsSize() const { return ModelUtilities::outputDimension(model(), "logits", 2); }
// The caches are laid out as [1, embedding, 1, sequence], hence dimension 1 here and dimension 3
// for the maximum length.
std::optional<int> TextDecoder::kvCacheEmbedDim() const { return ModelUtilities::inputDimension(model(), "key_cache", 1); }
std::optional<int> TextDecoder::kvCacheMaxSequenceLength() const {
    return ModelUtilities::inputDimension(model(), "key_cache", 3);
}
std::optional<int> TextDecoder::encoderOutputDim() const {
    return ModelUtilities::inputDimension(model(), "encoder_output_embeds", 3);
}
std::optional<int> TextDecoder::encoderEmbedDim() const {
    return ModelUtilities::inputDimension(model(), "encoder_output_embeds", 1);
}

// The base class unloads before mutex_ is taken; the lock covers just the two fields dropped here.
// The language filter goes because it was built for a particular logits size, and
// languageFilterFor makes a new one on demand. The tokenizer and the filters set from outside
// stay.
void TextDecoder::unloadModel() {
    WhisperMLModel::unloadModel();
    std::lock_guard lock(mutex_);
    prefillData_.reset();
    languageLogitsFilter_.reset();
}

// MARK: - Predictions

std::unique_ptr<TextDecoderOutputType> TextDecoder::predictLogits(const TextDecoderInputType& input, std::stop_token stop) {
    const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayInputType*>(&input);
    if (!arrays) throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
    const auto decoderModel = model();
    // A missing model is not an error at this level: the answer simply has no logits, which
    // decodeText and detectLanguage turn into decodingLogitsFailed.
    if (!decoderModel) return std::make_unique<TextDecoderMLMultiArrayOutputType>();

    const TextDecoderInput features(arrays->inputIds, arrays->cacheLength, arrays->keyCache, arrays->valueCache,
                                    arrays->kvCacheUpdateMask, arrays->encoderOutputEmbeds, arrays->decoderKeyPaddingMask);
    if (stop.stop_requested()) throw cancellation();
    // The stop is asked inside the prediction too: a window's first step computes the
    // cross-attention context (seconds of work for the larger models on a busy machine), and
    // every step goes layer by layer; a stop ends it with MLPredictionStopped (operation_canceled).
    MLPredictionOptions options;
    options.stop = std::move(stop);
    const TextDecoderOutput output(decoderModel->prediction(features, options));
    // These are the updates of this one step, not whole caches; decodeText writes them to the
    // step's position with updateKVCache.
    DecodingCache cache{output.key_cache_updates(), output.value_cache_updates(), output.alignment_heads_weights()};
    return std::make_unique<TextDecoderMLMultiArrayOutputType>(output.logits(), std::move(cache));
}

std::tuple<std::optional<MLMultiArray>, std::optional<MLMultiArray>, std::optional<MLMultiArray>, std::optional<MLMultiArray>>
TextDecoder::predictLogitsFromArrays(MLMultiArray inputIds, MLMultiArray cacheLength, MLMultiArray keyCache,
                                     MLMultiArray valueCache, MLMultiArray kvCacheUpdateMask, MLMultiArray encoderOutputEmbeds,
                                     MLMultiArray decoderKeyPaddingMask, std::stop_token stop) {
    const TextDecoderMLMultiArrayInputType input(std::move(inputIds), std::move(cacheLength), std::move(keyCache),
                                                 std::move(valueCache), std::move(kvCacheUpdateMask),
                                                 std::move(encoderOutputEmbeds), std::move(decoderKeyPaddingMask));
    const auto answer = predictLogits(input, stop);
    const auto* output = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(answer.get());
    // An output without a cache still hands on its logits, while an output of another type gives
    // four empty values. The order is logits, key cache, value cache, alignment weights.
    if (!output || !output->cache) return {output ? output->logits : std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return {output->logits, output->cache->keyCache, output->cache->valueCache, output->cache->alignmentWeights};
}

// Allocates the buffers of one window, sized by the shapes the model declares, so the model has to
// be loaded first. All three sizes are checked before anything is allocated.
std::unique_ptr<DecodingInputsType> TextDecoder::makeDecoderInputs(const std::vector<int>& prompt) {
    const auto E = kvCacheEmbedDim();
    if (!E) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    const auto S = kvCacheMaxSequenceLength();
    if (!S) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    const auto O = encoderOutputDim();
    if (!O) throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");

    using T = MLMultiArrayDataType;
    const std::vector<int> cacheShape{1, *E, 1, *S};
    // One token is fed per step, so the token id and its position are single numbers that
    // decodeText overwrites before each prediction.
    auto inputIds = MLMultiArray::initFilled({1}, T::Int32, std::int32_t{0});
    auto cacheLength = MLMultiArray::initFilled({1}, T::Int32, std::int32_t{0});
    auto keyCache = MLMultiArray::initFilled(cacheShape, T::Float16, 0.0f);
    auto valueCache = MLMultiArray::initFilled(cacheShape, T::Float16, 0.0f);
    // One row per token position and one column per position of the encoder output;
    // updateAlignmentWeights fills it row by row.
    auto alignmentWeights = MLMultiArray::initFilled({*S, *O}, T::Float16, 0.0f);
    // The update mask holds a single 1 at the position the next step computes. The padding mask
    // holds 0 for positions the step may attend to and a large negative number for the hidden
    // rest. Both start out set for a step at position 0.
    auto updateMask = MLMultiArray::initFilled({1, *S}, T::Int32, std::int32_t{0});
    setMask(updateMask, 0, 1.0);
    auto paddingMask = MLMultiArray::initFilled({1, *S}, T::Float16, -10000.0f);
    setMask(paddingMask, 0, 0.0);
    // Given no fill value, unlike the working caches; prefillDecoderInputs replaces both arrays
    // when a prefill succeeds.
    MLMultiArray prefillKeyCache(cacheShape, T::Float16);
    MLMultiArray prefillValueCache(cacheShape, T::Float16);
    return std::make_unique<DecodingInputs>(prompt, inputIds, cacheLength, keyCache, valueCache, alignmentWeights,
                                            updateMask, paddingMask, prefillKeyCache, prefillValueCache);
}

DecodingInputsType& TextDecoder::prefillDecoderInputs(DecodingInputsType& decoderInputs,
                                                      const std::optional<DecodingOptions>& options, std::stop_token stop) {
    // Builds the forced prompt and, when allowed, fills the start of the caches. The finished
    // prompt reads: earlier text behind its marker, start of transcript, language, task, timestamp
    // mode, prefix. Without options it is the start token alone. The inputs are changed in place
    // and the same object is returned.
    const auto tok = tokenizer();
    if (!tok) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    auto* inputs = dynamic_cast<DecodingInputs*>(&decoderInputs);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");

    const SpecialTokens& special = tok->specialTokens();
    std::vector<int> prompt{special.startOfTranscriptToken};
    // These defaults serve a model that is not multilingual: no language or task token enters its
    // prompt, yet the prefill below still needs both values.
    int languageToken = special.englishToken;
    int taskToken = special.transcribeToken;
    if (options) {
        if (isModelMultilingual()) {
            // The option "de" looks up the token "<|de|>"; a language the vocabulary does not know
            // falls back to English instead of failing.
            languageToken = tok->tokenToId("<|" + options->language.value_or("en") + "|>").value_or(special.englishToken);
            prompt.push_back(languageToken);
            const std::string task = options->task == DecodingTask::translate ? "translate" : "transcribe";
            taskToken = tok->tokenToId("<|" + task + "|>").value_or(special.transcribeToken);
            prompt.push_back(taskToken);
        }
        // Without a prefix this is the prompt's last token, and as a timestamp it is provisional:
        // decodeText may replace it with the timestamp the model predicts.
        prompt.push_back(options->withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
        if (options->promptTokens) {
            const auto& earlier = *options->promptTokens;
            // Keeps the latest 111 tokens: of 150 given, the first 39 are skipped. Special tokens
            // are dropped after the cut, so fewer than 111 may remain behind the marker.
            const std::size_t skip = earlier.size() > 111 ? earlier.size() - 111 : 0;
            std::vector<int> kept{special.startOfPreviousToken};
            for (std::size_t i = skip; i < earlier.size(); ++i) {
                if (earlier[i] < special.specialTokenBegin) kept.push_back(earlier[i]);
            }
            // Goes in front of the start-of-transcript token, which is then no longer at index 0;
            // this is why decodeText searches for it.
            prompt.insert(prompt.begin(), kept.begin(), kept.end());
        }
        if (options->prefixTokens) {
            const auto& prefix = *options->prefixTokens;
            // Here too the tail is kept, so 120 tokens lose their first 8. The rest goes to the
            // end of the prompt, and sampling continues from this text.
            const std::size_t skip = prefix.size() > 112 ? prefix.size() - 112 : 0;
            for (std::size_t i = skip; i < prefix.size(); ++i) {
                if (prefix[i] < special.specialTokenBegin) prompt.push_back(prefix[i]);
            }
        }
    }
    inputs->initialPrompt() = prompt;

    // Earlier text rules a prefill out: the prefill model is given only task and language, and the
    // text would move the start-of-transcript token away from position 0.
    const bool usePrefill = options && options->usePrefillCache && prefillData() && !options->promptTokens;
    if (usePrefill) {
        // The task is passed as 0 for transcribe and 1 for anything else.
        const auto task = MLMultiArray::initInt32({taskToken != special.transcribeToken ? 1 : 0}, 1);
        const auto language = MLMultiArray::initInt32({languageToken}, 1);
        const auto prefilled = prefillKVCache(task, language, stop);
        // Not fatal: cacheLength and the masks have not been touched yet, so decodeText feeds the
        // prompt itself from the position they already describe.
        if (!prefilled) {
            Logging::error("Unable to prefill cache");
            return *inputs;
        }
        inputs->prefillKeyCache() = prefilled->first;
        inputs->prefillValueCache() = prefilled->second;
        const auto sot = std::find(prompt.begin(), prompt.end(), special.startOfTranscriptToken);
        const int position = sot == prompt.end() ? 0 : static_cast<int>(sot - prompt.begin());
        updateKVCache(inputs->keyCache(), prefilled->first, inputs->valueCache(), prefilled->second, position);
        const int P = prefilled->first.shape().size() > 3 ? prefilled->first.shape()[3] : 0;
        // With P = 3, positions 0 to 2 come from the prefill and decodeText starts at position 3.
        // The masks have to agree with that: 0 to 3 visible, and the single update mark at 3.
        inputs->cacheLength().setNumber(0, P);
        const int positions = std::min(maskLength(inputs->kvCacheUpdateMask()), maskLength(inputs->decoderKeyPaddingMask()));
        // Runs up to P inclusive because the step at P also attends to its own position. It clears
        // the update mark that makeDecoderInputs set at position 0 as well.
        for (int i = 0; i <= P && i < positions; ++i) {
            setMask(inputs->kvCacheUpdateMask(), i, 0.0);
            setMask(inputs->decoderKeyPaddingMask(), i, 0.0);
        }
        if (P < positions) setMask(inputs->kvCacheUpdateMask(), P, 1.0);
    }
    return *inputs;
}

std::optional<std::pair<MLMultiArray, MLMultiArray>> TextDecoder::prefillKVCache(const MLMultiArray& task,
                                                                                 const MLMultiArray& language,
                                                                                 std::stop_token stop) {
    const TextDecoderCachePrefillInput input(task, language);
    const auto holder = prefillData();
    const auto prefillModel = holder ? holder->model() : nullptr;
    // Covers both a missing holder and a holder whose model is not loaded; the caller then goes on
    // without a prefill. A stop is honoured only before the prediction starts.
    if (!prefillModel) return std::nullopt;
    if (stop.stop_requested()) throw cancellation();
    const TextDecoderCachePrefillOutput output(prefillModel->prediction(input));
    return std::make_pair(output.key_cache_prefill(), output.value_cache_prefill());
}

void TextDecoding::updateKVCache(MLMultiArray& keyCache, const MLMultiArray& keySlice, MLMultiArray& valueCache,
                                 const MLMultiArray& valueSlice, int position) {
    // Copies slices of shape [1, D, 1, n] to the sequence positions from position to position + n
    // - 1. The caller must keep that range within the cache length. The value slice is addressed
    // with the key slice's strides, so the two slices must be laid out alike.
    if (keyCache.shape().size() < 4 || keySlice.shape().size() < 4) return;
    const int D = keyCache.shape()[1];
    const int n = keySlice.shape()[3];
    const auto& K = keyCache.strides();
    const auto& k = keySlice.strides();
    // Besides equal element types this asks for equal strides of the two caches, since the fast
    // path addresses both through K.
    const bool sameType = keyCache.dataType() == keySlice.dataType() && valueCache.dataType() == valueSlice.dataType() &&
                          keyCache.dataType() == valueCache.dataType() && keyCache.strides() == valueCache.strides();
    // A few thousand element copies per step: faster done in place on this thread than handed out.
    if (sameType) {
        // Strides count elements, so the byte offsets below multiply them by the element size.
        const std::size_t size = elementSize(keyCache.dataType());
        auto* keyOut = static_cast<unsigned char*>(keyCache.dataPointer());
        auto* valueOut = static_cast<unsigned char*>(valueCache.dataPointer());
        const auto* keyIn = static_cast<const unsigned char*>(keySlice.dataPointer());
        const auto* valueIn = static_cast<const unsigned char*>(valueSlice.dataPointer());
        for (int i = 0; i < n; ++i) {
            // Each pass copies one sequence position, a column of D values. With 2-byte elements
            // and K[3] = 1, position 5 and i = 0 start 10 bytes into the cache.
            const std::size_t to = static_cast<std::size_t>(position + i) * K[3] * size;
            const std::size_t from = static_cast<std::size_t>(i) * k[3] * size;
            kernels::copyColumn(keyIn + from, k[1], keyOut + to, K[1], static_cast<std::size_t>(D), size);
            kernels::copyColumn(valueIn + from, k[1], valueOut + to, K[1], static_cast<std::size_t>(D), size);
        }
        return;
    }
    // The general path goes element by element through number and setNumber, so the types may
    // differ. With K[1] = 448 and K[3] = 1, d = 2 at position 5 lands on element 2 * 448 + 5 =
    // 901.
    for (int d = 0; d < D; ++d) {
        for (int i = 0; i < n; ++i) {
            const std::size_t to = static_cast<std::size_t>(d) * K[1] + static_cast<std::size_t>(position + i) * K[3];
            const std::size_t from = static_cast<std::size_t>(d) * k[1] + static_cast<std::size_t>(i) * k[3];
            keyCache.setNumber(to, keySlice.number(from));
            valueCache.setNumber(static_cast<std::size_t>(d) * valueCache.strides()[1] +
                                     static_cast<std::size_t>(position + i) * valueCache.strides()[3],
                                 valueSlice.number(from));
        }
    }
}

void TextDecoding::updateAlignmentWeights(MLMultiArray& alignmentWeights, const MLMultiArray& slice, int position) {
    // Writes row position + 1 because the step at a position predicts the token after it. Row r
    // therefore belongs to token r, and row 0 is not written here.
    if (alignmentWeights.shape().size() < 2 || slice.shape().size() < 2) return;
    // The weights of a step whose row would lie past the end are dropped.
    if (position + 1 >= alignmentWeights.shape()[0]) return;
    // Just the first row of the slice is read; columns beyond the narrower of the two arrays keep
    // their values.
    const int columns = std::min(alignmentWeights.shape()[1], slice.shape()[1]);
    const auto& A = alignmentWeights.strides();
    const std::size_t step = static_cast<std::size_t>(slice.strides()[1]);
    for (int i = 0; i < columns; ++i) {
        alignmentWeights.setNumber(static_cast<std::size_t>(position + 1) * A[0] + static_cast<std::size_t>(i) * A[1],
                                   slice.number(static_cast<std::size_t>(i) * step));
    }
}

// MARK: - Filters

std::vector<std::shared_ptr<const LogitsFiltering>> TextDecoder::buildLogitsFilters(const DecodingOptions& options,
                                                                                    int /*startIndex*/, int promptLength,
                                                                                    const WhisperTokenizer& tokenizer) const {
    // decodeText applies the filters in list order, so those set from outside see the logits
    // before the ones added here.
    auto filters = logitsFilters();
    const SpecialTokens& special = tokenizer.specialTokens();
    // The first sampled token follows the whole prompt, so that is where a blank is refused
    // (the cache's start index is below the prompt's length and would never match).
    if (options.suppressBlank) filters.push_back(std::make_shared<SuppressBlankFilter>(special, promptLength));
    if (!options.supressTokens.empty()) {
        std::vector<int> kept;
        for (int token : options.supressTokens) {
            // Special tokens in the option are ignored, so it cannot forbid one of them. If
            // nothing else was listed, the filter gets an empty list and leaves the logits alone.
            if (token < special.specialTokenBegin) kept.push_back(token);
        }
        filters.push_back(std::make_shared<SuppressTokensFilter>(kept));
    }
    if (!options.withoutTimestamps) {
        // The first timestamp stays within the window's first second unless the options say
        // otherwise: whole 0.02 s steps within a 30-second window (no number keeps the default).
        float steps = options.maxInitialTimestamp.value_or(kDefaultMaxInitialTimestamp) / 0.02f;
        // The NaN test has to come before the conversion: std::clamp passes a NaN through, and
        // turning that into an int is undefined. Clamping first keeps infinite and huge values in
        // range as well: 1.0 s gives index 50, 45 s gives 1500 and a negative limit gives 0.
        if (std::isnan(steps)) steps = kDefaultMaxInitialTimestamp / 0.02f;
        const int maxInitialTimestampIndex = static_cast<int>(std::clamp(steps, 0.0f, 1500.0f));
        filters.push_back(std::make_shared<TimestampRulesFilter>(special, promptLength, maxInitialTimestampIndex,
                                                                 isModelMultilingual()));
    }
    return filters;
}

std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageFilterFor(const WhisperTokenizer& tokenizer,
                                                                           int logitsSize) {
    // Built under the lock so that concurrent first detections share one filter.
    std::lock_guard lock(mutex_);
    // Built from the first caller's tokenizer and logits size, then reused until unloadModel drops
    // it.
    if (!languageLogitsFilter_) {
        languageLogitsFilter_ = std::make_shared<LanguageLogitsFilter>(tokenizer.allLanguageTokens(), logitsSize, 0);
    }
    return languageLogitsFilter_;
}

float TextDecoder::noSpeechProbability(const MLMultiArray& logits, const WhisperTokenizer& tokenizer) const {
    // The softmax probability of the no-speech token over the whole vocabulary. It expects logits
    // no filter has touched, because a score set to negative infinity would drop out of the sum
    // and shift the result.
    const int token = tokenizer.specialTokens().noSpeechToken;
    const std::vector<float> scores = logits.toFloatVector();
    // The range test also catches empty logits, for which max_element would have no element to
    // point to.
    if (token < 0 || static_cast<std::size_t>(token) >= scores.size()) return 0.0f;
    const float maximum = *std::max_element(scores.begin(), scores.end());
    // With an infinite or NaN maximum the differences below would be meaningless, so 0 is
    // answered.
    if (!std::isfinite(maximum)) return 0.0f;
    double sum = 0.0;
    // Subtracting the maximum keeps each exponent at or below 0, so exp cannot overflow. For
    // logits 2, 1 and 0 the terms are 1, 0.368 and 0.135; the token with logit 1 gets 0.368 /
    // 1.503 = 0.245.
    for (float s : scores) sum += std::exp(static_cast<double>(s) - maximum);
    return static_cast<float>(std::exp(static_cast<double>(scores[static_cast<std::size_t>(token)]) - maximum) / sum);
}

// MARK: - Language detection

DecodingResult TextDecoder::detectLanguage(const MLMultiArray& encoderOutput, DecodingInputsType& decoderInputs,
                                           TokenSampling& sampler, const DecodingOptions&, float, std::stop_token stop) {
    // Runs one step on the start-of-transcript token alone, forbids the tokens that are not
    // languages and lets the sampler choose among the rest.
    const auto tok = tokenizer();
    if (!tok) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto vocabulary = logitsSize();
    if (!vocabulary) throw WhisperError::modelsUnavailable("Failed to read logits size from model");

    const int sot = tok->specialTokens().startOfTranscriptToken;
    const std::vector<int> tokens{sot};
    const std::vector<float> logProbs{0.0f};
    const auto filter = languageFilterFor(*tok, *vocabulary);

    // Unlike the masks, these two are written into the caller's inputs: a start position left by a
    // prefill is 0 afterwards.
    decoderInputs.inputIds().setNumber(0, sot);
    decoderInputs.cacheLength().setNumber(0, 0);

    auto start = Clock::now();
    Logging::debug("Detecting language...");
    if (encoderOutput.isEmpty()) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");
    auto* inputs = dynamic_cast<DecodingInputs*>(&decoderInputs);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");

    // Detect from a clean state: whatever a prefill or an earlier window left in the masks, this
    // step sees only position 0 (its own). The inputs' own masks are left as they are.
    auto updateMask = MLMultiArray::initFilled(inputs->kvCacheUpdateMask().shape(), inputs->kvCacheUpdateMask().dataType(),
                                               std::int32_t{0});
    setMask(updateMask, 0, 1.0);
    auto paddingMask = MLMultiArray::initFilled(inputs->decoderKeyPaddingMask().shape(),
                                                inputs->decoderKeyPaddingMask().dataType(), -10000.0f);
    setMask(paddingMask, 0, 0.0);

    const TextDecoderMLMultiArrayInputType input(inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(),
                                                 inputs->valueCache(), updateMask, encoderOutput, paddingMask);
    // The cache updates of this step are ignored, so the key and value caches keep what they held.
    const auto answer = predictLogits(input, stop);
    const auto* output = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(answer.get());
    if (!output || !output->logits) {
        Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const double predictionTime = secondsSince(start);
    // Restarted so that prediction and sampling are timed apart.
    start = Clock::now();

    MLMultiArray logits = *output->logits;
    if (static_cast<int>(tokens.size()) >= filter->sampleBegin()) {
        logits.fill(filter->nonLanguageTokenIndexes(), -std::numeric_limits<float>::infinity());
    }
    const SamplingResult sampled = sampler.update(tokens, logits, logProbs);
    if (sampled.tokens.empty()) throw WhisperError::decodingFailed("Language detection answered no token");
    // The sampler puts its choice at the end of the sequence, so the last token is the detected
    // language.
    const int languageToken = sampled.tokens.back();
    const double samplingTime = secondsSince(start);

    std::map<std::string, float> languageProbs;
    for (std::size_t i = 0; i < sampled.tokens.size(); ++i) {
        // Tokens that name no language, such as start of transcript, get no entry.
        if (!tok->allLanguageTokens().count(sampled.tokens[i])) continue;
        const float logProb = i < sampled.logProbs.size() ? sampled.logProbs[i] : 0.0f;
        languageProbs[trimMarkers(tok->decode({sampled.tokens[i]}))] = logProb;
    }

    std::string language = trimMarkers(tok->decode({languageToken}));
    // A code outside the supported set does not fail the detection; it is logged and the fallback
    // language is answered.
    if (Constants::languageCodeSet().count(language)) {
        Logging::debug("Detected language: " + language);
    } else {
        Logging::error("Detected language " + language + " is not supported, defaulting to " +
                       Constants::fallbackLanguageCode);
        language = Constants::fallbackLanguageCode;
    }

    DecodingResult result;
    result.language = language;
    result.languageProbs = languageProbs;
    TranscriptionTimings timings;
    timings.decodingPredictions = predictionTime;
    timings.decodingSampling = samplingTime;
    result.timings = timings;
    return result;
}

// MARK: - Decoding loop

DecodingResult TextDecoder::decodeText(const MLMultiArray& encoderOutput, DecodingInputsType& decoderInputs,
                                       TokenSampling& sampler, const DecodingOptions& options,
                                       const TranscriptionCallback& callback, std::stop_token stop) {
    // Works in stages: an optional extra step for the no-speech probability, the prompt's
    // positions, sampling until an end condition is met, then trimming and scoring. The tokenizer
    // is fetched once, so the whole window uses the same one.
    const auto tok = tokenizer();
    if (!tok) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const SpecialTokens& special = tok->specialTokens();

    // The number of positions already held in the caches: 0 without a prefill. Steps before it are
    // not run.
    const int startIndex = static_cast<int>(decoderInputs.cacheLength().number(0));
    std::vector<int> prompt = decoderInputs.initialPrompt();
    if (prompt.empty()) prompt.push_back(special.startOfTranscriptToken);
    const int promptLength = static_cast<int>(prompt.size());
    // Holds the whole prompt from the start, so the filters and the sampler see it complete even
    // while its positions are still being fed. The matching log probabilities are 0 because forced
    // tokens were not predicted.
    std::vector<int> currentTokens = prompt;
    std::vector<float> currentLogProbs(prompt.size(), 0.0f);
    int nextToken = prompt.back();
    float nextLogProb = 0.0f;

    const auto filters = buildLogitsFilters(options, startIndex, promptLength, *tok);
    // Positions must stay inside the cache: the masks are written one past the position.
    int tokenBound = 223;
    // With S = 448 the bound stays 223. With S = 200 it is 199, so the last step runs at t = 198
    // and its mask write at t + 1 = 199 is still inside.
    if (const auto S = kvCacheMaxSequenceLength()) tokenBound = std::min(tokenBound, *S - 1);
    // sampleLength limits the position, not the number of sampled tokens: prompt positions count
    // towards it too.
    const int stepBound = std::min(options.sampleLength, tokenBound);
    // The step whose prediction is the first token kept after the prompt.
    const int firstSampledPosition = std::max(startIndex, promptLength - 1);
    const auto sotInPrompt = std::find(prompt.begin(), prompt.end(), special.startOfTranscriptToken);
    // -1 when the prompt has no such token; the no-speech probability is then not computed and
    // stays 0.
    const int sotPosition = sotInPrompt == prompt.end() ? -1 : static_cast<int>(sotInPrompt - prompt.begin());

    Logging::debug("Running main loop for a maximum of", stepBound, "iterations, starting at index", startIndex);
    const Uuid windowId = Uuid::random();
    // Registered under an id made for this window, so that stopping one window does not stop
    // another that runs at the same time.
    earlyStopActor_.setShouldStop(false, windowId);

    TranscriptionTimings timings;
    double loopTime = 0, predictionTime = 0, filteringTime = 0, samplingTime = 0, kvCachingTime = 0, nonPredictionTime = 0;
    double loopCount = 0, kvUpdateCount = 0;
    bool isFirstTokenLogProbTooLow = false;
    // Log probabilities of the window's tokens the model chose (not those forced from the
    // prompt): they alone make the window's average.
    std::vector<float> sampledLogProbs;
    std::optional<float> endLogProb;      // the sampled end token's
    std::optional<float> refusedLogProb;  // a first token refused as too unlikely
    // Stays false if no step delivers alignment weights; the result then carries none instead of
    // an array of zeros.
    bool alignmentSeen = false;
    float noSpeechProb = 0.0f;

    std::unique_ptr<CallbackQueue> callbacks;
    if (callback) callbacks = std::make_unique<CallbackQueue>();
    // Progress callbacks of this window all run before the call returns, and the stop flag is
    // removed after them, so no late callback can bring a flag back.
    bool windowClosed = false;
    auto closeWindow = [&] {
        // The normal path closes the window before the result is built, and the catch block calls
        // this again if building it throws. Without the guard the second call would report a
        // missing flag.
        if (windowClosed) return;
        windowClosed = true;
        if (callbacks) callbacks->finish();
        if (!earlyStopActor_.removeShouldStop(windowId)) {
            Logging::error("Early stop flag not found for window: " + windowId.toString());
        }
    };

    try {
        auto* inputs = dynamic_cast<DecodingInputs*>(&decoderInputs);
        if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
        if (encoderOutput.isEmpty()) throw WhisperError::prepareDecoderInputsFailed("Input must be MLMultiArray");

        auto predict = [&](const TextDecoderMLMultiArrayInputType& input) -> TextDecoderMLMultiArrayOutputType {
            auto answer = predictLogits(input, stop);
            auto* output = dynamic_cast<TextDecoderMLMultiArrayOutputType*>(answer.get());
            // This is also how an unloaded model shows up, since predictLogits then answers
            // without logits.
            if (!output || !output->logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");
            return std::move(*output);
        };

        // With a prefilled cache the start-of-transcript position is not decoded here; its
        // logits (for the no-speech probability) come from one extra step that sees only the
        // positions up to it and writes nothing back.
        if (sotPosition >= 0 && sotPosition < startIndex) {
            const auto predictionStart = Clock::now();
            auto ids = MLMultiArray::initFilled(inputs->inputIds().shape(), MLMultiArrayDataType::Int32,
                                                std::int32_t{special.startOfTranscriptToken});
            auto length = MLMultiArray::initFilled(inputs->cacheLength().shape(), MLMultiArrayDataType::Int32,
                                                   std::int32_t{sotPosition});
            auto updateMask = MLMultiArray::initFilled(inputs->kvCacheUpdateMask().shape(),
                                                       inputs->kvCacheUpdateMask().dataType(), std::int32_t{0});
            setMask(updateMask, sotPosition, 1.0);
            auto paddingMask = MLMultiArray::initFilled(inputs->decoderKeyPaddingMask().shape(),
                                                        inputs->decoderKeyPaddingMask().dataType(), -10000.0f);
            // Visible up to and including the token's own position; prefilled positions behind it
            // stay hidden, so language and task do not influence this step.
            for (int i = 0; i <= sotPosition; ++i) setMask(paddingMask, i, 0.0);
            const auto output = predict({ids, length, inputs->keyCache(), inputs->valueCache(), updateMask, encoderOutput,
                                         paddingMask});
            noSpeechProb = noSpeechProbability(*output.logits, *tok);
            predictionTime += secondsSince(predictionStart);
        }

        // Asked once per window, because the debug messages decode tokens to text, which is wasted
        // work when nothing is written.
        const bool debugging = Logging::shouldWrite(Logging::LogType::debug);
        for (int t = startIndex; t < stepBound; ++t) {
            const auto stepStart = Clock::now();
            const bool isPromptPosition = t < promptLength;
            if (isPromptPosition) {
                // A timestamp that ends the prompt is provisional: if the step before it predicted
                // a timestamp, that prediction takes its place. Any other prediction is dropped
                // and the prompt's own token is forced. At the start index nextToken is still that
                // same prompt token, so the replacement changes nothing.
                const bool replace = t == promptLength - 1 && currentTokens[static_cast<std::size_t>(t)] >= special.timeTokenBegin &&
                                     nextToken >= special.timeTokenBegin;
                if (replace) {
                    currentTokens[static_cast<std::size_t>(t)] = nextToken;
                    // Chosen by the previous step's prediction (at the start index there was none).
                    if (t > startIndex) {
                        currentLogProbs[static_cast<std::size_t>(t)] = nextLogProb;
                        sampledLogProbs.push_back(nextLogProb);
                    }
                    if (debugging) {
                        Logging::debug("Skipping prompt tokenIndex: " + std::to_string(t) + ", token: " +
                                       std::to_string(nextToken) + ", text: " + tok->decode({nextToken}));
                    }
                } else {
                    nextToken = currentTokens[static_cast<std::size_t>(t)];
                    if (debugging) {
                        Logging::debug("Forcing prompt tokenIndex: " + std::to_string(t) + ", token: " +
                                       std::to_string(nextToken) + ", text: " + tok->decode({nextToken}));
                    }
                }
            }

            // Past the prompt, nextToken is what the previous step sampled. Token and position
            // have to be set together for step t, to which the masks already point.
            inputs->inputIds().setNumber(0, nextToken);
            inputs->cacheLength().setNumber(0, t);
            if (debugging && t <= startIndex + 3) logDecoderInputsDebugTable(*inputs, startIndex);

            const auto predictionStart = Clock::now();
            const auto output = predict({inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
                                         inputs->kvCacheUpdateMask(), encoderOutput, inputs->decoderKeyPaddingMask()});
            predictionTime += secondsSince(predictionStart);
            const auto afterPrediction = Clock::now();
            auto phaseStart = afterPrediction;

            MLMultiArray logits = *output.logits;
            // Read before the filters run. If the start-of-transcript position was prefilled, the
            // loop never reaches it and the extra step above has supplied the value.
            if (t == sotPosition) noSpeechProb = noSpeechProbability(logits, *tok);
            for (const auto& filter : filters) logits = filter->applyFilter(logits, currentTokens);
            filteringTime += secondsSince(phaseStart);
            phaseStart = Clock::now();

            const SamplingResult sampled = sampler.update(currentTokens, logits, currentLogProbs);
            if (sampled.tokens.empty()) throw WhisperError::decodingFailed("The sampler answered no token");
            nextToken = sampled.tokens.back();
            nextLogProb = sampled.logProbs.empty() ? 0.0f : sampled.logProbs.back();
            if (debugging) {
                Logging::debug("Predicted next tokenIndex: " + std::to_string(t + 1) + ", token: " + std::to_string(nextToken) +
                               ", text: " + tok->decode({nextToken}));
            }
            samplingTime += secondsSince(phaseStart);

            // Predictions made while the prompt is still being fed are dropped, so neither the
            // first-token test nor completion applies to them.
            const bool keepsPrediction = t >= promptLength - 1;
            // Applies at a single step, the one that predicts the first free token; without a
            // threshold in the options the test is off.
            isFirstTokenLogProbTooLow = t == firstSampledPosition && options.firstTokenLogProbThreshold &&
                                        nextLogProb < *options.firstTokenLogProbThreshold;
            const bool completed = keepsPrediction && sampled.completed;
            // The loop ends here when the sampler is done, the list is full or the first token is
            // too unlikely. The token just predicted is not appended; closing the list is left to
            // finalize.
            if (completed || static_cast<int>(currentTokens.size()) >= tokenBound || isFirstTokenLogProbTooLow) {
                if (completed) endLogProb = nextLogProb;
                if (isFirstTokenLogProbTooLow) refusedLogProb = nextLogProb;
                loopTime += secondsSince(stepStart);
                loopCount += 1;
                break;
            }

            // Below promptLength - 1 the token that follows is already in the list as part of the
            // prompt, so appending the prediction would corrupt the sequence.
            if (keepsPrediction) {
                currentTokens.push_back(nextToken);
                currentLogProbs.push_back(nextLogProb);
                sampledLogProbs.push_back(nextLogProb);
            }

            phaseStart = Clock::now();
            const DecodingCache stepCache = output.cache.value_or(DecodingCache{});
            if (stepCache.keyCache && stepCache.valueCache) {
                // Has to be done before the next step, which reads position t from the caches
                // instead of computing it again.
                updateKVCache(inputs->keyCache(), *stepCache.keyCache, inputs->valueCache(), *stepCache.valueCache, t);
            }
            // Prepares step t + 1: positions 0 to t + 1 are visible, and the single update mark
            // moves from t to t + 1.
            setMask(inputs->decoderKeyPaddingMask(), t + 1, 0.0);
            setMask(inputs->kvCacheUpdateMask(), t, 0.0);
            setMask(inputs->kvCacheUpdateMask(), t + 1, 1.0);
            if (stepCache.alignmentWeights) {
                updateAlignmentWeights(inputs->alignmentWeights(), *stepCache.alignmentWeights, t);
                alignmentSeen = true;
            }
            kvCachingTime += secondsSince(phaseStart);

            // The job gets its own copy of the step's data, so decoding can go on changing
            // currentTokens while the callback runs.
            if (callbacks) {
                TranscriptionProgress progress;
                std::vector<int> shown;
                for (int token : currentTokens) {
                    // Special tokens are hidden from the text alone; progress.tokens still lists
                    // them.
                    if (!options.skipSpecialTokens || token < special.specialTokenBegin) shown.push_back(token);
                }
                progress.text = tok->decode(shown);
                progress.avgLogprob = sumOf(currentLogProbs) / static_cast<float>(currentLogProbs.size());
                progress.compressionRatio = TextUtilities::compressionRatio(currentTokens);
                progress.tokens = currentTokens;
                progress.windowId = 0;
                progress.timings = timings;
                progress.timings.decodingPredictions = predictionTime;
                progress.timings.decodingFiltering = filteringTime;
                progress.timings.decodingSampling = samplingTime;
                progress.timings.decodingKvCaching = kvCachingTime;
                // The counter itself is raised further down, so the current step is added here.
                progress.timings.totalKVUpdateRuns = kvUpdateCount + 1;
                const bool mayStop = t >= promptLength - 1;
                // An answer of false asks for a stop; true or no answer lets decoding go on, and a
                // false given for a prompt step is ignored. The callback runs on the queue's
                // thread, so the flag is noticed at the first check after it is set, perhaps some
                // steps later. The captured this stays valid because decodeText waits for the
                // queue before it returns.
                callbacks->post([this, callback, progress = std::move(progress), mayStop, windowId] {
                    const auto answer = callback(progress);
                    if (answer.has_value() && !*answer && mayStop) {
                        Logging::debug("Early stopping");
                        earlyStopActor_.setShouldStop(true, windowId);
                    }
                });
            }

            nonPredictionTime += secondsSince(afterPrediction);
            loopTime += secondsSince(stepStart);
            if (t == startIndex) {
                Logging::debug("Found first token at: " + std::to_string(absoluteTime()));
                timings.firstTokenTime = absoluteTime();
            }
            loopCount += 1;
            kvUpdateCount += 1;
            // Checked after the token and its caches have been stored, so a stop leaves the list
            // and the caches in agreement.
            if (earlyStopActor_.shouldStopFor(windowId)) break;
        }

        // Alignment weights are added further down, and only if a step delivered some.
        const std::optional<DecodingCache> cache = DecodingCache{inputs->keyCache(), inputs->valueCache(), std::nullopt};
        closeWindow();
        callbacks.reset();

        SamplingResult finalized = sampler.finalize(currentTokens, currentLogProbs);
        // The end token the model sampled keeps its own log probability; one added only to close
        // the list (full buffer, stop request, refused first token) was never sampled.
        if (endLogProb && finalized.tokens.size() == currentTokens.size() + 1 &&
            finalized.tokens.back() == special.endToken && finalized.logProbs.size() == finalized.tokens.size()) {
            // The conditions ensure that exactly one token was added, that it is the end token and
            // that the last log probability belongs to it. Its value then counts in the average as
            // well.
            finalized.logProbs.back() = *endLogProb;
            sampledLogProbs.push_back(*endLogProb);
        }
        const auto& all = finalized.tokens;
        const auto sotIt = std::find(all.begin(), all.end(), special.startOfTranscriptToken);
        // The result runs from start of transcript to the first end token after it, both included,
        // which cuts off earlier text given as a prompt. For [previous, a, start, x, end] from is
        // 2 and to is 4, so three tokens remain. Without a start token it begins at 0; without an
        // end token it goes to the last one.
        const std::size_t from = sotIt == all.end() ? 0 : static_cast<std::size_t>(sotIt - all.begin());
        const auto endIt = std::find(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), special.endToken);
        const std::size_t to = endIt == all.end() ? all.size() - 1 : static_cast<std::size_t>(endIt - all.begin());

        DecodingResult result;
        result.tokens.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to) + 1);
        std::vector<float> logProbs;
        for (std::size_t i = from; i <= to; ++i) logProbs.push_back(i < finalized.logProbs.size() ? finalized.logProbs[i] : 0.0f);
        // Zeros of forced tokens would pull the average up: -0.2, -0.4 and -0.6 give -0.4, but
        // with three prompt zeros it would be -0.2. If nothing was sampled, the value of a refused
        // first token is used, or else 0.
        if (!sampledLogProbs.empty()) {
            result.avgLogProb = sumOf(sampledLogProbs) / static_cast<float>(sampledLogProbs.size());
        } else {
            result.avgLogProb = refusedLogProb.value_or(0.0f);
        }
        // Each token gets an entry of its own, so a repeated token keeps a separate value for each
        // place.
        for (std::size_t i = 0; i < result.tokens.size(); ++i) result.tokenLogProbs.push_back({{result.tokens[i], logProbs[i]}});

        // Leaves special tokens out, so the ratio measures repetition in the text alone.
        std::vector<int> textTokens;
        for (int token : result.tokens) {
            if (token < special.specialTokenBegin) textTokens.push_back(token);
        }
        result.compressionRatio = TextUtilities::compressionRatio(textTokens);
        if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler)) {
            // The sampler's own temperature is preferred, being the one it sampled with. Rounding
            // removes float noise: 0.6000001 is reported as 0.6.
            result.temperature = roundedToPlaces(greedy->temperature, 3);
        } else {
            result.temperature = options.temperature;
        }

        std::string language = Constants::fallbackLanguageCode;
        float languageProb = 0.0f;
        // A language given in the options is reported with the value 0. Otherwise the first
        // language token of the result names it and brings its log probability; if there is none,
        // the fallback language stays.
        if (options.language) {
            language = *options.language;
        } else {
            for (std::size_t i = 0; i < result.tokens.size(); ++i) {
                if (tok->allLanguageTokens().count(result.tokens[i])) {
                    language = trimMarkers(tok->decode({result.tokens[i]}));
                    languageProb = logProbs[i];
                    break;
                }
            }
        }
        result.language = language;
        result.languageProbs = {{language, languageProb}};
        result.text = tok->decode(result.tokens);
        Logging::debug("Completed window: " + result.text);

        result.noSpeechProb = noSpeechProb;
        // Depends on the scores computed above, so it has to come after them. The first-token flag
        // is true here only if the loop ended for that reason.
        result.fallback = DecodingFallback::make(options, isFirstTokenLogProbTooLow, noSpeechProb, result.compressionRatio,
                                                 result.avgLogProb);

        // Alignment rows follow absolute positions; the window's tokens start at the
        // start-of-transcript position, so its rows are moved up to line up with them.
        DecodingCache resultCache = *cache;
        if (alignmentSeen) {
            MLMultiArray& weights = inputs->alignmentWeights();
            if (from == 0) {
                resultCache.alignmentWeights = weights;
            } else {
                // With from = 3, row 3 moves to row 0 and row 10 to row 7, and the last 3 rows
                // stay zero. A new array is filled so that the weights in the inputs keep their
                // absolute positions.
                MLMultiArray shifted = MLMultiArray::initFilled(weights.shape(), weights.dataType(), 0.0f);
                const int rows = weights.shape()[0];
                const int columns = weights.shape()[1];
                for (int r = static_cast<int>(from); r < rows; ++r) {
                    for (int c = 0; c < columns; ++c) shifted.setNumberAt({r - static_cast<int>(from), c}, weights.numberAt({r, c}));
                }
                resultCache.alignmentWeights = shifted;
            }
        }
        result.cache = resultCache;

        // The totals were gathered in local variables; progress reports got copies of the values
        // as they stood at their step.
        timings.decodingLoop = loopTime;
        timings.decodingPredictions = predictionTime;
        timings.decodingFiltering = filteringTime;
        timings.decodingSampling = samplingTime;
        timings.decodingKvCaching = kvCachingTime;
        timings.decodingNonPrediction = nonPredictionTime;
        timings.totalDecodingLoops = loopCount;
        timings.totalKVUpdateRuns = kvUpdateCount;
        result.timings = timings;
        return result;
    } catch (...) {
        // When decoding fails or is cancelled, queued callbacks still finish and the stop flag is
        // still removed; the exception then passes on unchanged.
        closeWindow();
        throw;
    }
}

}  // namespace murmelo
