#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/models/special_tokens.h"

namespace murmelo {

// Words of a token list and the tokens of each word (equal lengths).
struct WordSplit {
    std::vector<std::string> words;
    std::vector<std::vector<int>> wordTokens;

    friend bool operator==(const WordSplit&, const WordSplit&) = default;
};

// What the engine needs of a tokenizer: plain encoding and decoding plus the decoder's special
// tokens, the language tokens and a split of tokens into words.
class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<int> encode(const std::string& text) const = 0;
    virtual std::string decode(const std::vector<int>& tokens) const = 0;
    virtual std::optional<int> tokenToId(const std::string& token) const = 0;
    virtual std::optional<std::string> idToToken(int id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    virtual const std::set<int>& allLanguageTokens() const = 0;
    virtual WordSplit splitIntoWords(const std::vector<int>& tokens) const = 0;
};

}  // namespace murmelo
