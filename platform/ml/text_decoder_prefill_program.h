#pragma once

#include <vector>

#include "platform/ml/model_program.h"
#include "platform/ml/safetensors_file.h"

namespace murmelo {

// The cache prefill: the decoder's keys and values of the first prompt
// positions (start of transcript, language, task) for a task and a language,
// looked up in tables made when the model folder was written.
// Inputs "task" [1] (0 transcribe, 1 translate) and "language" [1] (a language
// token id); outputs "key_cache_prefill" and "value_cache_prefill" [1, E, 1, P].
// Weights "key_cache_prefill" and "value_cache_prefill" [2, languageCount, E, P];
// an English-only model has one language entry, used for every language.
class TextDecoderPrefillProgram : public ModelProgram {
public:
    TextDecoderPrefillProgram(const ModelManifest& manifest, const SafetensorsFile& weights);
    Outputs run(const std::map<std::string, MLMultiArray>& inputs,
                const MLPredictionOptions& options) const override;

private:
    int embedWidth_, prefillLength_, languageTokenBegin_, languageCount_;
    std::vector<float> keys_, values_;
};

}  // namespace murmelo
