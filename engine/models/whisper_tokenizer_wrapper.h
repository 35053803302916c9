#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "engine/models/whisper_tokenizer.h"
#include "platform/tokenizer/bpe_tokenizer.h"

namespace murmelo {

// The engine's tokenizer over a loaded byte-level BPE tokenizer. Immutable after construction;
// safe to share between concurrent transcriptions.
class WhisperTokenizerWrapper : public WhisperTokenizer {
public:
    // Special tokens missing from the vocabulary take their usual Whisper ids.
    WhisperTokenizerWrapper(std::shared_ptr<const tandro::BpeTokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder = std::nullopt);

    std::vector<int> encode(const std::string& text) const override;
    std::string decode(const std::vector<int>& tokens) const override;
    std::optional<int> tokenToId(const std::string& token) const override;
    std::optional<std::string> idToToken(int id) const override;
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::set<int>& allLanguageTokens() const override { return allLanguageTokens_; }

    // By characters for scripts written without spaces (Chinese, Japanese, Thai, Lao, Burmese,
    // Cantonese), else by spaces.
    WordSplit splitIntoWords(const std::vector<int>& tokens) const override;
    // Groups tokens until their text is whole (no partial UTF-8 character left).
    WordSplit splitIntoWordsByUnicode(const std::vector<int>& tokens) const;
    // Joins the whole pieces into words starting at spaces, punctuation and special tokens.
    WordSplit splitIntoWordsBySpaces(const std::vector<int>& tokens) const;

    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

private:
    std::shared_ptr<const tandro::BpeTokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::set<int> allLanguageTokens_;
};

}  // namespace murmelo
