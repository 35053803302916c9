#pragma once

// Stand-ins for the decoding tests: a tokenizer with a tiny readable vocabulary and the usual
// Whisper control-token ids, a scripted decoder model whose logits come from a table by
// position and input token, and mel and encoder stages that carry the window's start time to
// the decoder.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/constants.h"
#include "engine/decoding/text_decoder.h"
#include "engine/decoding/text_decoder_ml_multi_array_input_type.h"
#include "engine/decoding/text_decoder_ml_multi_array_output_type.h"
#include "engine/models/audio_encoding.h"
#include "engine/models/feature_extracting.h"
#include "engine/models/whisper_tokenizer.h"

namespace murmelo::test {

inline constexpr int kVocabulary = 51865;
inline const SpecialTokens kSpecial{};  // multilingual ids: end 50257, sot 50258, <|0.00|> 50364

// The timestamp token of `seconds`.
inline int ts(double seconds) { return kSpecial.timeTokenBegin + static_cast<int>(seconds / 0.02 + 0.5); }

// Text ids 1..9 are words; every other id below the special range reads " w<id>".
class FakeTokenizer : public WhisperTokenizer {
public:
    FakeTokenizer() {
        int id = kSpecial.englishToken;
        for (const auto& [name, code] : Constants::languageCodesByName()) {
            if (codeIds_.count(code)) continue;
            codeIds_[code] = id;
            languages_.insert(id);
            names_[id] = "<|" + code + "|>";
            ++id;
        }
        names_[kSpecial.endToken] = "<|endoftext|>";
        names_[kSpecial.startOfTranscriptToken] = "<|startoftranscript|>";
        names_[kSpecial.translateToken] = "<|translate|>";
        names_[kSpecial.transcribeToken] = "<|transcribe|>";
        names_[kSpecial.startOfPreviousToken] = "<|startofprev|>";
        names_[kSpecial.noSpeechToken] = "<|nospeech|>";
        names_[kSpecial.noTimestampsToken] = "<|notimestamps|>";
        const char* words[] = {"", " hello", " world", " again", ",", ".", " (", "quoted", " and", " end"};
        for (int i = 1; i <= 9; ++i) names_[i] = words[i];
    }

    std::vector<int> encode(const std::string&) const override { return {}; }
    std::string decode(const std::vector<int>& tokens) const override {
        std::string text;
        for (int token : tokens) text += idToToken(token).value_or("");
        return text;
    }
    std::optional<int> tokenToId(const std::string& token) const override {
        for (const auto& [id, name] : names_) {
            if (name == token) return id;
        }
        return std::nullopt;
    }
    std::optional<std::string> idToToken(int id) const override {
        if (const auto it = names_.find(id); it != names_.end()) return it->second;
        if (id >= kSpecial.timeTokenBegin && id < kVocabulary) {
            char text[32];
            std::snprintf(text, sizeof text, "<|%.2f|>", (id - kSpecial.timeTokenBegin) * 0.02);
            return std::string(text);
        }
        if (id >= 0 && id < kSpecial.specialTokenBegin) return " w" + std::to_string(id);
        return std::nullopt;
    }
    const SpecialTokens& specialTokens() const override { return kSpecial; }
    const std::set<int>& allLanguageTokens() const override { return languages_; }
    // A word starts at a token beginning with a space and at every special token.
    WordSplit splitIntoWords(const std::vector<int>& tokens) const override {
        WordSplit split;
        bool previousSpecial = true;
        for (int token : tokens) {
            const std::string text = idToToken(token).value_or("");
            const bool special = token >= kSpecial.specialTokenBegin;
            if (split.words.empty() || special || previousSpecial || (!text.empty() && text[0] == ' ')) {
                split.words.push_back(text);
                split.wordTokens.push_back({token});
            } else {
                split.words.back() += text;
                split.wordTokens.back().push_back(token);
            }
            previousSpecial = special;
        }
        return split;
    }

    int languageToken(const std::string& code) const { return codeIds_.at(code); }

private:
    std::map<int, std::string> names_;
    std::map<std::string, int> codeIds_;
    std::set<int> languages_;
};

// One decoder step as the scripted model saw it.
struct ScriptedStep {
    int pass = 0;            // decodeText calls before this step
    float windowStart = 0;   // seconds, carried in the encoder output
    int position = 0;        // cache_length
    int token = 0;           // input_ids
    int openPositions = 0;   // positions the padding mask lets the step attend to
};

// Logits of one step: (token, logit) pairs; every other token scores `baseline`.
using ScriptedLogits = std::vector<std::pair<int, float>>;

// A text decoder whose model is a script: the logits of each step come from `script`, keyed by
// what the step sees; the key and value updates of position p hold p + 1 (the prefill answers
// 100 + position); the alignment weights of the step at position p peak at frame
// `alignmentFrame(p + 1)` (the row of the token that step predicts), or at `stepAlignmentFrame`
// of the step when that is set, over the `alignmentSpread` frames on either side.
class ScriptedDecoderModel : public TextDecoder {
public:
    static constexpr int kEmbed = 4;
    static constexpr int kSequence = 224;
    static constexpr int kFrames = 1500;

    std::function<ScriptedLogits(const ScriptedStep&)> script;
    std::function<int(int row)> alignmentFrame = [](int row) { return std::min(10 * row, kFrames - 1); };
    std::function<int(const ScriptedStep&)> stepAlignmentFrame;
    // Frames on either side of the peak that share its weight: attention covers the few frames
    // of a sound, not a single one.
    int alignmentSpread = 3;
    // A step's whole row of weights, when this answers one (empty: the peak above).
    std::function<std::vector<float>(const ScriptedStep&)> stepAlignmentWeights;
    int vocabulary = kVocabulary;
    float baseline = -20.0f;
    bool withAlignment = true;
    std::optional<int> prefillLength;  // answer prefill requests with this many positions

    std::vector<ScriptedStep> steps;

    std::optional<int> logitsSize() const override { return vocabulary; }
    bool outputsAlignmentWeights() const override { return withAlignment; }
    std::optional<int> kvCacheEmbedDim() const override { return kEmbed; }
    std::optional<int> kvCacheMaxSequenceLength() const override { return kSequence; }
    std::optional<int> encoderOutputDim() const override { return kFrames; }
    std::optional<int> encoderEmbedDim() const override { return 1; }

    DecodingResult decodeText(const MLMultiArray& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const TranscriptionCallback& callback = {},
                              std::stop_token stop = {}) override {
        auto result = TextDecoder::decodeText(encoderOutput, inputs, sampler, options, callback, stop);
        ++passes_;
        return result;
    }

    std::unique_ptr<TextDecoderOutputType> predictLogits(const TextDecoderInputType& input, std::stop_token) override {
        const auto& in = dynamic_cast<const TextDecoderMLMultiArrayInputType&>(input);
        ScriptedStep step;
        step.pass = passes_;
        step.windowStart = static_cast<float>(in.encoderOutputEmbeds.number(0));
        step.position = static_cast<int>(in.cacheLength.number(0));
        step.token = static_cast<int>(in.inputIds.number(0));
        for (std::size_t i = 0; i < in.decoderKeyPaddingMask.count(); ++i) {
            if (in.decoderKeyPaddingMask.number(i) == 0.0) ++step.openPositions;
        }
        {
            std::lock_guard lock(stepsMutex_);  // concurrent detections may share the model
            steps.push_back(step);
        }

        auto logits = MLMultiArray::initFilled({1, 1, vocabulary}, MLMultiArrayDataType::Float32, baseline);
        if (script) {
            for (const auto& [token, logit] : script(step)) logits.setNumber(static_cast<std::size_t>(token), logit);
        }
        auto keys = MLMultiArray::initFilled({1, kEmbed, 1, 1}, MLMultiArrayDataType::Float16, float(step.position + 1));
        auto values = MLMultiArray::initFilled({1, kEmbed, 1, 1}, MLMultiArrayDataType::Float16, float(step.position + 1));
        DecodingCache cache{keys, values, std::nullopt};
        if (withAlignment) {
            auto weights = MLMultiArray::initFilled({1, kFrames}, MLMultiArrayDataType::Float16, 0.0f);
            const std::vector<float> given = stepAlignmentWeights ? stepAlignmentWeights(step) : std::vector<float>{};
            if (!given.empty()) {
                for (std::size_t f = 0; f < given.size() && f < std::size_t{kFrames}; ++f) weights.setNumber(f, given[f]);
            } else {
                const int frame = stepAlignmentFrame ? stepAlignmentFrame(step) : alignmentFrame(step.position + 1);
                for (int f = std::max(0, frame - alignmentSpread); f <= std::min(kFrames - 1, frame + alignmentSpread); ++f) {
                    weights.setNumber(static_cast<std::size_t>(f), 1.0);
                }
            }
            cache.alignmentWeights = weights;
        }
        return std::make_unique<TextDecoderMLMultiArrayOutputType>(logits, cache);
    }

    std::optional<std::pair<MLMultiArray, MLMultiArray>> prefillKVCache(const MLMultiArray& task, const MLMultiArray& language,
                                                                        std::stop_token) override {
        prefillRequests.emplace_back(static_cast<int>(task.number(0)), static_cast<int>(language.number(0)));
        if (!prefillLength) return std::nullopt;
        MLMultiArray keys({1, kEmbed, 1, *prefillLength}, MLMultiArrayDataType::Float16);
        for (int d = 0; d < kEmbed; ++d) {
            for (int p = 0; p < *prefillLength; ++p) keys.setNumberAt({0, d, 0, p}, 100 + p);
        }
        return std::make_pair(keys, keys.copy());
    }

    std::vector<std::pair<int, int>> prefillRequests;  // (task, language)

private:
    int passes_ = 0;
    std::mutex stepsMutex_;
};

// Windows of samples become a one-element "spectrogram" holding the window's first sample.
class CarryingFeatureExtractor : public FeatureExtracting {
public:
    std::optional<int> melCount() const override { return 1; }
    std::optional<int> windowSamples() const override { return 480000; }
    std::optional<MLMultiArray> logMelSpectrogram(const MLMultiArray& audio, std::stop_token) override {
        auto out = MLMultiArray::initFilled({1}, MLMultiArrayDataType::Float32, 0.0f);
        out.setNumber(0, audio.number(0));
        return out;
    }
};

class CarryingEncoder : public AudioEncoding {
public:
    std::optional<int> embedSize() const override { return 1; }
    std::optional<MLMultiArray> encodeFeatures(const MLMultiArray& features, std::stop_token) override {
        auto out = MLMultiArray::initFilled({1, 1, 1, 1}, MLMultiArrayDataType::Float32, 0.0f);
        out.setNumber(0, features.number(0));
        return out;
    }
};

// Samples whose value is the second they belong to, so a window's first sample is its start time.
inline std::vector<float> secondsRamp(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i / 16000);
    return samples;
}

}  // namespace murmelo::test
