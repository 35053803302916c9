/*
 * Lays out the token ids of a Whisper vocabulary and writes a matching byte-level BPE
 * tokenizer.json. The size picks the positions of the special tokens; the writer then fills the
 * ids below end of text with byte symbols, merges learned on a small built-in corpus and fillers,
 * and puts the special tokens and timestamps above them. The byte table and its inverse lookup
 * share one symbol order, which both must keep.
 */
#include "tools/whisper_vocabulary.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace murmelo::tools {

namespace {

// The order fixes ids: a language's token is languageBegin plus its index here. The 99-language
// vocabularies take all but the last entry, so "yue" has to stay at the end.
const char* const kLanguages[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi",
    "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk",
    "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo",
    "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// Merges are learned from this text alone, so editing it changes the merge list and the ids of the
// merged tokens.
const char* const kCorpus =
    "the quick brown fox jumps over the lazy dog. this is a meeting about the plan for the next quarter. "
    "we will talk about the budget, the team and the product. thank you all for coming today. "
    "let us start with the first item on the agenda and then move on to the questions. "
    "speech recognition turns spoken words into written text that people can read and search.";

// The byte-level alphabet: every byte maps to a printable character.
std::vector<std::string> byteSymbols() {
    std::vector<int> printable;
    // These three ranges hold 94, 12 and 82 bytes, 188 together; symbolForByte relies on those
    // counts.
    for (int b = '!'; b <= '~'; ++b) printable.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b) printable.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b) printable.push_back(b);
    std::vector<int> codepoint(256, -1);
    for (int b : printable) codepoint[static_cast<std::size_t>(b)] = b;
    // The other 68 bytes take code points from 256 up in byte order, clear of the printable ones.
    // Space is the 33rd of them, so it becomes 288, "Ġ".
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        if (codepoint[static_cast<std::size_t>(b)] < 0) codepoint[static_cast<std::size_t>(b)] = next++;
    }
    auto utf8 = [](int cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else {
            // Two bytes are enough, as the highest code point is 323. For 288 this gives C4 A0,
            // the prefix the filler tokens spell out.
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    };
    // Token ids follow the order printable bytes first, then the rest.
    std::vector<std::string> symbols;
    for (int b : printable) symbols.push_back(utf8(codepoint[static_cast<std::size_t>(b)]));
    for (int b = 0; b < 256; ++b) {
        // Only remapped bytes have code points of 256 or more, so each byte is listed exactly
        // once.
        if (codepoint[static_cast<std::size_t>(b)] >= 256) symbols.push_back(utf8(codepoint[static_cast<std::size_t>(b)]));
    }
    return symbols;
}

std::string symbolForByte(unsigned char byte) {
    // Built on the first call and reused, since this runs for each corpus character.
    static const std::vector<std::string> byIndex = byteSymbols();
    // Rebuild the byte -> index mapping used by byteSymbols().
    int index = 0;
    if (byte >= '!' && byte <= '~') {
        index = byte - '!';
    } else if (byte >= 0xA1 && byte <= 0xAC) {
        index = 94 + (byte - 0xA1);
    } else if (byte >= 0xAE) {
        index = 94 + 12 + (byte - 0xAE);
    } else {
        // Counts the unprintable bytes below this one, which is its place in the second group.
        // Space has 32 before it, so its index is 188 + 32 = 220.
        int rank = 0;
        for (int b = 0; b < byte; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
            if (!printable) ++rank;
        }
        index = 188 + rank;
    }
    return byIndex[static_cast<std::size_t>(index)];
}

}  // namespace

// Derives the special ids as one consecutive run from startOfTranscript. For 51864, languages
// begin at 50258, translate is 50258 + 99 = 50357 and timeBegin 50363, leaving 1501 timestamps.
// The other two sizes keep the type's default endOfText and startOfTranscript and differ in
// language count.
WhisperVocabulary WhisperVocabulary::forSize(int size) {
    WhisperVocabulary v;
    v.size = size;
    int languageCount = 0;
    if (size == 51864) {
        v.endOfText = 50256;
        v.startOfTranscript = 50257;
        languageCount = 99;
    } else if (size == 51865) {
        languageCount = 99;
    } else if (size == 51866) {
        languageCount = 100;
    } else {
        throw std::invalid_argument("Whisper vocabularies have 51864, 51865 or 51866 tokens, not " + std::to_string(size));
    }
    v.languageBegin = v.startOfTranscript + 1;
    v.languages.assign(kLanguages, kLanguages + languageCount);
    v.translate = v.languageBegin + languageCount;
    v.transcribe = v.translate + 1;
    v.startOfLM = v.translate + 2;
    v.startOfPrevious = v.translate + 3;
    v.noSpeech = v.translate + 4;
    v.noTimestamps = v.translate + 5;
    v.timeBegin = v.translate + 6;
    return v;
}

void writeTokenizerJson(const std::filesystem::path& file, const WhisperVocabulary& vocabulary) {
    nlohmann::json vocab = nlohmann::json::object();
    std::set<std::string> known;
    int nextId = 0;
    for (const auto& symbol : byteSymbols()) {
        vocab[symbol] = nextId++;
        known.insert(symbol);
    }
    // Learn merges on the corpus: words become symbol sequences ("Ġ" marks a leading space).
    std::vector<std::vector<std::string>> words;
    {
        std::string text = kCorpus;
        std::size_t start = 0;
        while (start < text.size()) {
            // Searching from start + 1 skips the space that opens the current word, so each word
            // after the first keeps its leading space.
            std::size_t end = text.find(' ', start + 1);
            if (end == std::string::npos) end = text.size();
            std::vector<std::string> word;
            for (std::size_t i = start; i < end; ++i) word.push_back(symbolForByte(static_cast<unsigned char>(text[i])));
            words.push_back(word);
            start = end;
        }
    }
    nlohmann::json merges = nlohmann::json::array();
    // Each round joins the most frequent adjacent pair. At most 300 ids are added to the 256 byte
    // symbols, and the bound keeps them below the special tokens.
    for (int round = 0; round < 300 && nextId < vocabulary.endOfText; ++round) {
        std::map<std::pair<std::string, std::string>, int> counts;
        for (const auto& word : words)
            for (std::size_t i = 0; i + 1 < word.size(); ++i) ++counts[{word[i], word[i + 1]}];
        std::pair<std::string, std::string> best;
        // Starting at 1 means a pair must occur twice to win. The strict comparison below settles
        // ties for the first pair in map order, so the result is the same on every run.
        int bestCount = 1;
        for (const auto& [pair, count] : counts) {
            if (count > bestCount) {
                best = pair;
                bestCount = count;
            }
        }
        if (bestCount < 2) break;
        const std::string merged = best.first + best.second;
        // A plain space can separate the halves because no symbol contains one: the space byte is
        // written as "Ġ".
        merges.push_back(best.first + " " + best.second);
        // Two different pairs can join to the same string; the merge is still listed, but the
        // token keeps its first id.
        if (known.insert(merged).second) vocab[merged] = nextId++;
        for (auto& word : words) {
            std::vector<std::string> joined;
            for (std::size_t i = 0; i < word.size(); ++i) {
                if (i + 1 < word.size() && word[i] == best.first && word[i + 1] == best.second) {
                    joined.push_back(merged);
                    // Steps over the second half, so a symbol is never used in two joins of one
                    // round.
                    ++i;
                } else {
                    joined.push_back(word[i]);
                }
            }
            word = std::move(joined);
        }
    }
    // Fills the gap so that ids run without holes up to endOfText. The id in the name keeps
    // fillers distinct, and no merge builds them.
    while (nextId < vocabulary.endOfText) {
        vocab[std::string("\xC4\xA0") + "filler" + std::to_string(nextId)] = nextId;  // "Ġfiller<id>"
        ++nextId;
    }

    nlohmann::json added = nlohmann::json::array();
    auto addSpecial = [&](int id, const std::string& content) {
        added.push_back({{"id", id}, {"content", content}, {"single_word", false}, {"lstrip", false},
                         {"rstrip", false}, {"normalized", false}, {"special", true}});
        // Special tokens go into the model's vocabulary as well as added_tokens, under the same
        // id.
        vocab[content] = id;
    };
    addSpecial(vocabulary.endOfText, "<|endoftext|>");
    addSpecial(vocabulary.startOfTranscript, "<|startoftranscript|>");
    for (std::size_t i = 0; i < vocabulary.languages.size(); ++i) {
        addSpecial(vocabulary.languageBegin + static_cast<int>(i), "<|" + vocabulary.languages[i] + "|>");
    }
    addSpecial(vocabulary.translate, "<|translate|>");
    addSpecial(vocabulary.transcribe, "<|transcribe|>");
    addSpecial(vocabulary.startOfLM, "<|startoflm|>");
    addSpecial(vocabulary.startOfPrevious, "<|startofprev|>");
    addSpecial(vocabulary.noSpeech, vocabulary.size == 51866 ? "<|nospeech|>" : "<|nocaptions|>");
    addSpecial(vocabulary.noTimestamps, "<|notimestamps|>");
    for (int i = 0; vocabulary.timeBegin + i < vocabulary.size; ++i) {
        char text[32];
        // Timestamps step by 0.02 seconds: i = 50 gives "<|1.00|>", and i = 1500 gives
        // "<|30.00|>".
        std::snprintf(text, sizeof text, "<|%.2f|>", i * 0.02);
        addSpecial(vocabulary.timeBegin + i, text);
    }

    nlohmann::json json;
    json["version"] = "1.0";
    json["truncation"] = nullptr;
    json["padding"] = nullptr;
    json["added_tokens"] = added;
    json["normalizer"] = nullptr;
    // With no prefix space added, text that opens without a space starts with a bare symbol, like
    // the first corpus word.
    json["pre_tokenizer"] = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}};
    json["post_processor"] = nullptr;
    json["decoder"] = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}};
    json["model"] = {{"type", "BPE"},
                     {"dropout", nullptr},
                     {"unk_token", nullptr},
                     {"continuing_subword_prefix", ""},
                     {"end_of_word_suffix", ""},
                     {"fuse_unk", false},
                     {"vocab", vocab},
                     {"merges", merges}};
    std::ofstream out(file, std::ios::trunc);
    out << json.dump(1) << "\n";
    if (!out) throw std::runtime_error("Could not write " + file.string());
}

}  // namespace murmelo::tools
