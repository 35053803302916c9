/*
 * Adapts a byte-level BPE tokenizer to what the decoder needs. The constructor looks up the
 * special and language token ids once, and the other methods only read them. splitIntoWords
 * guesses the language of the plain text and picks one of two splits. The split by spaces builds
 * on the split by characters, which first groups tokens until their bytes form whole text.
 */
#include "engine/models/whisper_tokenizer_wrapper.h"

#include <algorithm>
#include <array>

#include "engine/constants.h"
#include "platform/language/dominant_language.h"
#include "platform/language/punctuation.h"
#include "platform/tokenizer/utf8.h"

namespace murmelo {

namespace {

// U+FFFD in UTF-8, three bytes long. In decoded text it is the sign of a character whose bytes are
// still incomplete.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Line breaks are not in this set, so a piece holding a comma and a newline is not trimmed down to
// the comma.
bool isHorizontalSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// A piece that is one punctuation character once horizontal white space is trimmed.
bool isPunctuationPiece(const std::string& text) {
    // Code points are counted instead of bytes, so a full-width mark of three bytes is still one
    // character.
    auto points = tandro::utf8::codePoints(text);
    auto first = std::find_if_not(points.begin(), points.end(), isHorizontalSpace);
    auto last = std::find_if_not(points.rbegin(), points.rend(), isHorizontalSpace).base();
    // " ," leaves one point and passes, while "..." leaves three and fails. For blank or empty
    // text first is not before last, which also keeps *first from being read.
    return first < last && last - first == 1 && tandro::isPunctuation(*first);
}

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const tandro::BpeTokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(tokenizerFolder)) {
    auto id = [&](const char* text, int fallback) { return tokenizer_->tokenToId(text).value_or(fallback); };
    specialTokens_.endToken = id("<|endoftext|>", 50257);
    specialTokens_.englishToken = id("<|en|>", 50259);
    // English-only vocabularies name the no-speech token "<|nocaptions|>"; their id 50362 is
    // "<|notimestamps|>", so the number is only a last resort.
    specialTokens_.noSpeechToken = tokenizer_->tokenToId("<|nospeech|>").value_or(id("<|nocaptions|>", 50362));
    specialTokens_.noTimestampsToken = id("<|notimestamps|>", 50363);
    // The same token as endToken, used here as a border: ids from this one up count as special,
    // lower ids as text.
    specialTokens_.specialTokenBegin = id("<|endoftext|>", 50257);
    specialTokens_.startOfPreviousToken = id("<|startofprev|>", 50361);
    specialTokens_.startOfTranscriptToken = id("<|startoftranscript|>", 50258);
    specialTokens_.timeTokenBegin = id("<|0.00|>", 50364);
    specialTokens_.transcribeToken = id("<|transcribe|>", 50359);
    specialTokens_.translateToken = id("<|translate|>", 50358);
    specialTokens_.whitespaceToken = id(" ", 220);

    for (const auto& [name, code] : Constants::languageCodesByName()) {
        // An id at or below the border would be an ordinary text token and is left out. Should two
        // names share a code, the set holds its id once.
        if (auto languageId = tokenizer_->tokenToId("<|" + code + "|>"); languageId && *languageId > specialTokens_.specialTokenBegin) {
            allLanguageTokens_.insert(*languageId);
        }
    }
}

std::vector<int> WhisperTokenizerWrapper::encode(const std::string& text) const { return tokenizer_->encode(text); }

std::string WhisperTokenizerWrapper::decode(const std::vector<int>& tokens) const { return tokenizer_->decode(tokens); }

std::optional<int> WhisperTokenizerWrapper::tokenToId(const std::string& token) const { return tokenizer_->tokenToId(token); }

std::optional<std::string> WhisperTokenizerWrapper::idToToken(int id) const { return tokenizer_->idToToken(id); }

WordSplit WhisperTokenizerWrapper::splitIntoWords(const std::vector<int>& tokens) const {
    std::vector<int> textTokens;
    for (int token : tokens) {
        // The text of special tokens, such as "<|en|>", would distort the language guess. Only the
        // guess leaves them out; the split gets the full list.
        if (token < specialTokens_.specialTokenBegin) textTokens.push_back(token);
    }
    static const std::array<std::string_view, 6> unspaced{"zh", "ja", "th", "lo", "my", "yue"};
    const auto language = tandro::dominantLanguage(decode(textTokens));
    // Without a recognised language the split goes by spaces.
    if (language && std::find(unspaced.begin(), unspaced.end(), *language) != unspaced.end()) {
        return splitIntoWordsByUnicode(tokens);
    }
    return splitIntoWordsBySpaces(tokens);
}

WordSplit WhisperTokenizerWrapper::splitIntoWordsByUnicode(const std::vector<int>& tokens) const {
    WordSplit split;
    if (tokens.empty()) return split;
    const std::string fullText = decode(tokens);
    std::vector<int> group;
    std::size_t finishedBytes = 0;  // UTF-8 length of the words already finished
    for (int token : tokens) {
        group.push_back(token);
        // The whole group is decoded anew each time, because the bytes of one character can be
        // spread over several tokens.
        std::string text = decode(group);
        const auto replacement = text.find(kReplacementCharacter);
        bool finished = replacement == std::string::npos;
        if (!finished) {
            // A replacement character that the full text also holds at that place is part of
            // the text itself (not a character split across tokens), so the word is complete.
            const std::size_t at = finishedBytes + replacement;
            // With 5 finished bytes and a replacement at 0, bytes 5 to 7 of the full text are
            // compared. The size check comes first because compare throws when its start lies past
            // the end.
            finished = at + kReplacementCharacter.size() <= fullText.size() &&
                       fullText.compare(at, kReplacementCharacter.size(), kReplacementCharacter) == 0;
        }
        if (finished) {
            // The size must be read before text is moved into the words.
            finishedBytes += text.size();
            split.words.push_back(std::move(text));
            split.wordTokens.push_back(std::move(group));
            group.clear();
        }
    }
    return split;
}

WordSplit WhisperTokenizerWrapper::splitIntoWordsBySpaces(const std::vector<int>& tokens) const {
    const WordSplit pieces = splitIntoWordsByUnicode(tokens);
    WordSplit split;
    // A special token (a timestamp, say) is a word of its own: the text after it starts a new
    // word even without a leading space, so it never takes the special token's timing.
    bool previousSpecial = false;
    for (std::size_t i = 0; i < pieces.words.size(); ++i) {
        const std::string& text = pieces.words[i];
        const std::vector<int>& pieceTokens = pieces.wordTokens[i];
        const bool special = !pieceTokens.empty() && pieceTokens.front() >= specialTokens_.specialTokenBegin;
        const bool withSpace = !text.empty() && text.front() == ' ';
        // The pieces " Hello", ",", " wor" and "ld" become " Hello", "," and " world". The last
        // condition makes the first piece open a word, so words.back() below never meets an empty
        // list.
        const bool startsWord = special || previousSpecial || withSpace || isPunctuationPiece(text) || split.words.empty();
        // Taken from the last token, because a group can hold several tokens and the next piece
        // follows that one.
        previousSpecial = !pieceTokens.empty() && pieceTokens.back() >= specialTokens_.specialTokenBegin;
        if (startsWord) {
            split.words.push_back(text);
            split.wordTokens.push_back(pieceTokens);
        } else {
            split.words.back() += text;
            split.wordTokens.back().insert(split.wordTokens.back().end(), pieceTokens.begin(), pieceTokens.end());
        }
    }
    return split;
}

}  // namespace murmelo
