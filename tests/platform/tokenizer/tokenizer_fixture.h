#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandro::test {

// The printable character GPT-2's byte-level scheme uses for one byte, as UTF-8.
inline std::string byteLevelCharacter(int byte) {
    auto printable = [](int b) { return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF); };
    int cp = byte;
    if (!printable(byte)) {
        int next = 256;
        for (int b = 0; b < byte; ++b) {
            if (!printable(b)) ++next;
        }
        cp = next;
    }
    std::string text;
    if (cp < 0x80) {
        text += static_cast<char>(cp);
    } else {
        text += static_cast<char>(0xC0 | (cp >> 6));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return text;
}

struct AddedTokenSpec {
    std::string content;
    int id;
};

// A small byte-level BPE tokenizer.json: ids 0-255 are the single bytes (in byte order),
// each merge "a b" adds the token "ab" with the next id, and the added tokens keep their ids.
// Merges are written with the byte-level characters (a space is "Ġ").
inline nlohmann::json makeTokenizerJson(const std::vector<std::pair<std::string, std::string>>& merges,
                                        const std::vector<AddedTokenSpec>& added) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 0; b < 256; ++b) vocab[byteLevelCharacter(b)] = b;
    nlohmann::json mergeList = nlohmann::json::array();
    int next = 256;
    for (const auto& [left, right] : merges) {
        mergeList.push_back(left + " " + right);
        if (!vocab.contains(left + right)) vocab[left + right] = next++;
    }
    nlohmann::json addedTokens = nlohmann::json::array();
    for (const auto& token : added) {
        addedTokens.push_back({{"id", token.id}, {"content", token.content}, {"special", true},
                               {"single_word", false}, {"lstrip", false}, {"rstrip", false}, {"normalized", false}});
    }
    return {{"version", "1.0"},
            {"added_tokens", addedTokens},
            {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}}},
            {"decoder", {{"type", "ByteLevel"}}},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}}};
}

}  // namespace tandro::test
