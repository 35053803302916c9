#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace murmelo::tools {

// Where the special tokens of a Whisper vocabulary sit, by vocabulary size:
// 51864 (English-only), 51865 (multilingual, 99 languages), 51866 (100 languages).
struct WhisperVocabulary {
    int size = 51865;
    int endOfText = 50257;
    int startOfTranscript = 50258;
    int languageBegin = 50259;
    std::vector<std::string> languages;  // codes in token order
    int translate = 50358;
    int transcribe = 50359;
    int startOfLM = 50360;
    int startOfPrevious = 50361;
    int noSpeech = 50362;
    int noTimestamps = 50363;
    int timeBegin = 50364;  // "<|0.00|>"; 1501 timestamps up to "<|30.00|>"

    bool isMultilingual() const { return size != 51864; }
    // Throws std::invalid_argument for a size that is none of the three.
    static WhisperVocabulary forSize(int size);
};

// Writes a small byte-level BPE tokenizer.json whose special tokens sit at the
// vocabulary's ids. The ordinary vocabulary holds the 256 byte symbols, a few
// hundred merges learned from a short English text, and filler tokens up to the
// end-of-text id so that every id below the special tokens has a token.
void writeTokenizerJson(const std::filesystem::path& file, const WhisperVocabulary& vocabulary);

}  // namespace murmelo::tools
