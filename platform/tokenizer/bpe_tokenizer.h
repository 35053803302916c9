#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tandro {

// A tokenizer file that cannot be read or does not describe a byte-level BPE model.
class TokenizerError : public std::runtime_error {
public:
    explicit TokenizerError(const std::string& message) : std::runtime_error(message) {}
};

// Byte-level byte-pair encoding as described by a pre-trained model's `tokenizer.json`
// (the GPT-2 family's scheme, which Whisper uses): text is split into pieces by the GPT-2
// pattern, each piece's UTF-8 bytes are mapped to printable characters and merged by rank;
// added tokens (such as <|endoftext|>) are matched verbatim before that.
//
// Immutable after loading; every operation may be called from several threads at once.
class BpeTokenizer {
public:
    // The longest tokenizer file read, and the cap of its companion files: the public Whisper
    // tokenizers are 2 to 3 MB, and their parse costs some forty times a file's size.
    static constexpr std::size_t kMaxFileBytes = std::size_t{32} << 20;

    // Throws TokenizerError when the file is missing, longer than kMaxFileBytes, nested deeper
    // than the JSON depth limit, not JSON, or not a BPE model. Never reads more than the cap.
    static std::shared_ptr<const BpeTokenizer> fromFile(const std::filesystem::path& file);
    // The same for a file's text.
    static std::shared_ptr<const BpeTokenizer> fromText(std::string_view text);
    static std::shared_ptr<const BpeTokenizer> fromJson(const nlohmann::json& json);

    std::vector<int> encode(const std::string& text) const;
    // Ids without a token are skipped; bytes that do not form valid UTF-8 become U+FFFD.
    std::string decode(const std::vector<int>& ids, bool skipSpecialTokens = false) const;
    std::optional<int> tokenToId(const std::string& token) const;
    std::optional<std::string> idToToken(int id) const;
    std::size_t vocabularySize() const { return idToToken_.size(); }

    BpeTokenizer(const BpeTokenizer&) = delete;
    BpeTokenizer& operator=(const BpeTokenizer&) = delete;

private:
    BpeTokenizer() = default;

    struct AddedToken {
        std::string content;
        int id = 0;
        bool special = false;
    };

    void encodeOrdinary(const std::string& text, std::vector<int>& ids) const;
    void encodePiece(const std::string& piece, std::vector<int>& ids) const;

    std::unordered_map<std::string, int> tokenToId_;
    std::unordered_map<int, std::string> idToToken_;
    std::unordered_map<std::string, int> mergeRanks_;
    std::vector<AddedToken> addedTokens_;  // longest content first
    std::array<bool, 256> addedTokenStarts_{};  // first bytes of added tokens
    std::unordered_map<int, const AddedToken*> addedById_;
    std::optional<int> unknownId_;
    bool addPrefixSpace_ = false;
};

}  // namespace tandro
