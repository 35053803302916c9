/*
 * Turns text into token ids and back by byte-level byte-pair encoding, using tables loaded from a
 * JSON description. Loading passes through fromFile, fromText and fromJson, or enters at a later
 * one, and fills the tables that encoding and decoding then only read. Encoding cuts out the added
 * tokens first, splits the text between them into word-like pieces and merges each piece's bytes
 * by rank until no known pair is left. Decoding maps the characters of each token back to bytes
 * and reads the collected bytes as UTF-8.
 */
#include "platform/tokenizer/bpe_tokenizer.h"

#include <cstdint>
#include <limits>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <climits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files/bounded_json.h"
#include "platform/files/json_excerpt.h"
#include "platform/tokenizer/utf8.h"

namespace tandro {

namespace {

// GPT-2's reversible map from bytes to printable characters: printable Latin-1 bytes stand
// for themselves, the others are moved to U+0100 and up.
struct ByteAlphabet {
    std::array<std::string, 256> byteToText;
    std::unordered_map<char32_t, unsigned char> codePointToByte;

    ByteAlphabet() {
        std::array<bool, 256> printable{};
        for (int b = '!'; b <= '~'; ++b) printable[static_cast<std::size_t>(b)] = true;
        for (int b = 0xA1; b <= 0xAC; ++b) printable[static_cast<std::size_t>(b)] = true;
        for (int b = 0xAE; b <= 0xFF; ++b) printable[static_cast<std::size_t>(b)] = true;
        // The 68 remaining bytes take code points from 256 up in byte order: 0x00 becomes U+0100,
        // newline U+010A and space U+0120. This order must stay, because vocabularies spell their
        // tokens with these characters.
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const char32_t cp = printable[static_cast<std::size_t>(b)] ? static_cast<char32_t>(b) : next++;
            utf8::append(byteToText[static_cast<std::size_t>(b)], cp);
            codePointToByte[cp] = static_cast<unsigned char>(b);
        }
    }
};

const ByteAlphabet& alphabet() {
    static const ByteAlphabet instance;
    return instance;
}

// Character classes of the split pattern, from the C library's Unicode tables.
class CharacterClasses {
public:
    // newlocale returns null when the C library has no C.UTF-8 locale; the tests below then use
    // fixed rules from 0x80 up.
    CharacterClasses() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
    ~CharacterClasses() {
        if (locale_) freelocale(locale_);
    }
    bool isSpace(char32_t c) const {
        if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
        return locale_ ? iswspace_l(static_cast<wint_t>(c), locale_) != 0 : (c == 0x85 || c == 0xA0 || c == 0x3000);
    }
    bool isNumber(char32_t c) const {
        if (c < 0x80) return c >= '0' && c <= '9';
        return locale_ && iswdigit_l(static_cast<wint_t>(c), locale_) != 0;
    }
    bool isLetter(char32_t c) const {
        if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Without the locale, non-ASCII characters other than white space count as letters, so
        // accented words still stay in one piece.
        if (!locale_) return !isSpace(c);
        return iswalpha_l(static_cast<wint_t>(c), locale_) != 0;
    }

private:
    locale_t locale_;
};

const CharacterClasses& classes() {
    static const CharacterClasses instance;
    return instance;
}

// Splits text the way GPT-2's pattern does:
// 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
std::vector<std::string> splitPieces(const std::string& text) {
    // Works on code points instead of bytes, so that no piece boundary falls inside a UTF-8
    // character.
    const auto cps = utf8::codePoints(text);
    const auto& cls = classes();
    const std::size_t n = cps.size();
    enum Kind { letter, number, space, other };
    auto kind = [&](std::size_t i) {
        const char32_t c = cps[i];
        if (cls.isSpace(c)) return space;
        if (cls.isLetter(c)) return letter;
        if (cls.isNumber(c)) return number;
        return other;
    };
    std::vector<std::string> pieces;
    auto emit = [&](std::size_t from, std::size_t to) {
        std::string piece;
        for (std::size_t i = from; i < to; ++i) utf8::append(piece, cps[i]);
        pieces.push_back(std::move(piece));
    };
    std::size_t i = 0;
    while (i < n) {
        // Tested only where a piece starts: "don't" gives "don" and "'t", but in " 's" the space
        // takes the apostrophe with it and "s" is left as its own piece.
        if (cps[i] == U'\'') {
            static const std::array<std::u32string_view, 7> suffixes{U"s", U"t", U"re", U"ve", U"m", U"ll", U"d"};
            std::size_t matched = 0;
            for (auto suffix : suffixes) {
                // The length test comes first so that the comparison cannot run past the end of
                // the text.
                if (i + 1 + suffix.size() <= n &&
                    std::equal(suffix.begin(), suffix.end(), cps.begin() + static_cast<std::ptrdiff_t>(i + 1))) {
                    matched = suffix.size();
                    break;
                }
            }
            if (matched > 0) {
                emit(i, i + 1 + matched);
                i += 1 + matched;
                continue;
            }
        }
        std::size_t start = i;
        std::size_t body = i;
        // One plain space joins the run after it, so "a b" gives "a" and " b"; tabs and line
        // breaks do not join.
        if (cps[i] == U' ' && i + 1 < n && kind(i + 1) != space) body = i + 1;
        const Kind k = kind(body);
        if (k != space) {
            std::size_t end = body + 1;
            while (end < n && kind(end) == k) ++end;
            emit(start, end);
            i = end;
            continue;
        }
        // In "a  b" the run is two spaces long; giving one back emits " " here and " b" on the
        // next round. A run of one is never shortened, as that would emit an empty piece and leave
        // i where it was.
        std::size_t end = i;
        while (end < n && kind(end) == space) ++end;
        // Leave the last white-space character to the following word, as (?!\S) does.
        if (end < n && end - i > 1) --end;
        emit(i, end);
        i = end;
    }
    return pieces;
}

// A token id as the file states it: a whole number from 0 to the largest int.
// Anything else (a fraction, 1e300, a negative or huge number, text) is refused
// instead of being cast into some other id.
int tokenId(const nlohmann::json& value, const std::string& token) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())) {
        return static_cast<int>(value.get<std::uint64_t>());
    }
    // The parser stores non-negative whole numbers as unsigned, so this branch serves signed
    // values. is_number_integer is also true for unsigned ones, hence the second test: 2147483648
    // fails above, is kept out here and throws.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto id = value.get<std::int64_t>();
        if (id >= 0 && id <= std::numeric_limits<int>::max()) return static_cast<int>(id);
    }
    throw TokenizerError("Malformed tokenizer description: the id of token \"" + textExcerpt(token) + "\" is " + jsonExcerpt(value) +
                         ", not an integer from 0 to " + std::to_string(std::numeric_limits<int>::max()));
}

}  // namespace

std::shared_ptr<const BpeTokenizer> BpeTokenizer::fromFile(const std::filesystem::path& file) {
    std::string text;
    try {
        text = readFileUpTo(file, kMaxFileBytes);
    } catch (const std::system_error& e) {
        // Only a missing file is "not found": any other failure keeps the system's reason.
        if (e.code() == std::errc::no_such_file_or_directory) throw TokenizerError("Tokenizer file not found: " + file.string());
        throw TokenizerError("Tokenizer file cannot be read: " + file.string() + " (" + e.code().message() + ")");
    }
    try {
        return fromText(text);
    } catch (const TokenizerError& e) {
        throw TokenizerError("Tokenizer file " + file.string() + ": " + e.what());
    }
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::fromText(std::string_view text) {
    nlohmann::json json;
    try {
        json = parseBoundedJson(text, kMaxFileBytes, kMaxJsonDepth);
    } catch (const BoundedJsonError& e) {
        throw TokenizerError("Tokenizer description cannot be used: " + textExcerpt(e.what(), 200));
    }
    return fromJson(json);
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::fromJson(const nlohmann::json& json) {
    std::shared_ptr<BpeTokenizer> tokenizer(new BpeTokenizer());
    try {
        const auto& model = json.at("model");
        // A missing or non-text type is accepted as BPE. The contains test must come first,
        // because operator[] on a const object requires the key to exist.
        if (model.contains("type") && model["type"].is_string() && model["type"] != "BPE") {
            throw TokenizerError("Unsupported tokenizer model type: " + textExcerpt(model["type"].get<std::string>()));
        }
        for (const auto& [token, idValue] : model.at("vocab").items()) {
            const int id = tokenId(idValue, token);
            tokenizer->tokenToId_[token] = id;
            // When two tokens state the same id, the one read later is what the id maps back to.
            tokenizer->idToToken_[id] = token;
        }
        int rank = 0;
        for (const auto& merge : model.value("merges", nlohmann::json::array())) {
            std::string key;
            if (merge.is_string()) {
                key = merge.get<std::string>();
            } else {
                // A merge is either the text "a b" or the pair ["a", "b"]; both end up as one key
                // joined by a space. That is unambiguous for byte symbols, since the alphabet
                // writes the space byte as U+0120.
                key = merge.at(0).get<std::string>() + " " + merge.at(1).get<std::string>();
            }
            // The position in the list is the priority, lowest first. emplace leaves an existing
            // key alone, so a repeated merge keeps its earlier rank.
            tokenizer->mergeRanks_.emplace(std::move(key), rank++);
        }
        if (model.contains("unk_token") && model["unk_token"].is_string()) {
            auto it = tokenizer->tokenToId_.find(model["unk_token"].get<std::string>());
            if (it != tokenizer->tokenToId_.end()) tokenizer->unknownId_ = it->second;
        }
        if (json.contains("added_tokens") && json["added_tokens"].is_array()) {
            for (const auto& added : json["added_tokens"]) {
                const std::string content = added.at("content").get<std::string>();
                AddedToken token{content, tokenId(added.at("id"), content), added.value("special", false)};
                // An empty token would match without moving encode forward, and it has no first
                // byte to index below.
                if (token.content.empty()) continue;
                // Added tokens are read after the vocabulary, so they replace its entries for the
                // same text or id.
                tokenizer->tokenToId_[token.content] = token.id;
                tokenizer->idToToken_[token.id] = token.content;
                tokenizer->addedTokens_.push_back(std::move(token));
            }
        }
        if (json.contains("pre_tokenizer") && json["pre_tokenizer"].is_object()) {
            tokenizer->addPrefixSpace_ = json["pre_tokenizer"].value("add_prefix_space", false);
        }
    } catch (const nlohmann::json::exception& e) {
        throw TokenizerError("Malformed tokenizer description: " + textExcerpt(e.what(), 200));
    }
    // Longest first, so that the first hit in encode is the longest: with "<a>" and "<a>b" added,
    // "<a>b" wins where both fit. The sort must precede the loop below, which stores pointers to
    // the elements; the vector must not change afterwards.
    std::stable_sort(tokenizer->addedTokens_.begin(), tokenizer->addedTokens_.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
    for (const auto& token : tokenizer->addedTokens_) {
        // Among added tokens that share an id, emplace keeps the first in sorted order, which is
        // the longest.
        tokenizer->addedById_.emplace(token.id, &token);
        tokenizer->addedTokenStarts_[static_cast<unsigned char>(token.content[0])] = true;
    }
    return tokenizer;
}

// With "<|x|>" added, "hi<|x|>yo" becomes the ids of "hi", the token's own id, then the ids of
// "yo". The stretches on either side are encoded separately, so no merge crosses an added token.
std::vector<int> BpeTokenizer::encode(const std::string& text) const {
    std::vector<int> ids;
    std::size_t segmentStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const AddedToken* match = nullptr;
        // A lookup by first byte spares the scan over all added tokens at positions where none can
        // start.
        if (!addedTokenStarts_[static_cast<unsigned char>(text[at])]) {
            ++at;
            continue;
        }
        for (const auto& token : addedTokens_) {
            // compare shortens the range at the end of the text, so a token cut off there is
            // simply unequal.
            if (text.compare(at, token.content.size(), token.content) == 0) {
                match = &token;
                break;
            }
        }
        if (!match) {
            ++at;
            continue;
        }
        if (at > segmentStart) encodeOrdinary(text.substr(segmentStart, at - segmentStart), ids);
        ids.push_back(match->id);
        at += match->content.size();
        segmentStart = at;
    }
    if (segmentStart < text.size()) encodeOrdinary(text.substr(segmentStart), ids);
    return ids;
}

void BpeTokenizer::encodeOrdinary(const std::string& text, std::vector<int>& ids) const {
    // Applies to each stretch between added tokens and not just to the start of the whole text.
    const std::string input = addPrefixSpace_ && !text.empty() && text[0] != ' ' ? " " + text : text;
    for (const auto& piece : splitPieces(input)) encodePiece(piece, ids);
}

void BpeTokenizer::encodePiece(const std::string& piece, std::vector<int>& ids) const {
    const auto& byteText = alphabet().byteToText;
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    // Starts with one symbol per byte, spelled in the alphabet: "é" is the bytes C3 A9 and so
    // begins as two symbols.
    for (unsigned char byte : piece) symbols.push_back(byteText[byte]);

    // Each round joins the adjacent pair of lowest rank. It removes at least one symbol, so the
    // loop ends at a single symbol or when no neighbours have a rank.
    while (symbols.size() > 1) {
        int bestRank = INT_MAX;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto it = mergeRanks_.find(symbols[i] + " " + symbols[i + 1]);
            if (it != mergeRanks_.end() && it->second < bestRank) {
                bestRank = it->second;
                bestAt = i;
            }
        }
        if (bestRank == INT_MAX) break;
        const std::string left = symbols[bestAt];
        const std::string right = symbols[bestAt + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            // Joins every occurrence of the pair from left to right without overlap: for the pair
            // a, a the symbols a a a become aa a. The extra step skips the right half just used.
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                ++i;
            } else {
                merged.push_back(symbols[i]);
            }
        }
        symbols = std::move(merged);
    }
    for (const auto& symbol : symbols) {
        if (auto it = tokenToId_.find(symbol); it != tokenToId_.end()) {
            ids.push_back(it->second);
            continue;
        }
        // A merged symbol missing from the vocabulary: fall back to its single bytes.
        for (char32_t cp : utf8::codePoints(symbol)) {
            // Each character of a symbol stands for one byte, so looking it up alone gives that
            // byte's token.
            std::string single;
            utf8::append(single, cp);
            if (auto it = tokenToId_.find(single); it != tokenToId_.end()) {
                ids.push_back(it->second);
            } else if (unknownId_) {
                // Without an unknown token in the description, a byte that has no token yields no
                // id.
                ids.push_back(*unknownId_);
            }
        }
    }
}

std::string BpeTokenizer::decode(const std::vector<int>& ids, bool skipSpecialTokens) const {
    const auto& toByte = alphabet().codePointToByte;
    std::string bytes;
    for (int id : ids) {
        // Added tokens hold plain text and are appended as they are, so they must be caught before
        // the alphabet mapping below.
        if (auto added = addedById_.find(id); added != addedById_.end()) {
            if (skipSpecialTokens && added->second->special) continue;
            bytes += added->second->content;
            continue;
        }
        auto it = idToToken_.find(id);
        // An id that no token has is skipped without an error.
        if (it == idToToken_.end()) continue;
        for (char32_t cp : utf8::codePoints(it->second)) {
            if (auto b = toByte.find(cp); b != toByte.end()) {
                bytes += static_cast<char>(b->second);
            } else {
                // A character outside the alphabet, such as a plain space, stands for itself.
                utf8::append(bytes, cp);
            }
        }
    }
    // Decoded only once all bytes are together, because the bytes of one character may come from
    // different tokens.
    return utf8::decodeLossy(bytes);
}

// Vocabulary tokens are looked up as the description spells them: " the" is usually found as
// U+0120 followed by "the", not with a plain space.
std::optional<int> BpeTokenizer::tokenToId(const std::string& token) const {
    auto it = tokenToId_.find(token);
    if (it == tokenToId_.end()) return std::nullopt;
    return it->second;
}

// Returns the stored spelling without mapping it back to bytes; decode gives readable text.
std::optional<std::string> BpeTokenizer::idToToken(int id) const {
    auto it = idToToken_.find(id);
    if (it == idToToken_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tandro
