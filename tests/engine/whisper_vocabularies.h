#pragma once

// Small byte-level tokenizers whose special tokens sit where the published Whisper vocabularies
// put them, for the three vocabulary sizes: 51864 (English-only: no "<|nospeech|>", the
// no-speech token is "<|nocaptions|>"), 51865 (multilingual) and 51866 (multilingual with
// Cantonese, every id after the languages one higher). Text merges cover "hello" and " world".

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/constants.h"
#include "platform/tokenizer/bpe_tokenizer.h"
#include "tests/platform/tokenizer/tokenizer_fixture.h"

namespace murmelo::test {

struct WhisperVocabulary {
    int size;
    int endToken;
    int startOfTranscriptToken;
    int noSpeechToken;
    const char* noSpeechText;
    int timeTokenBegin;
};

inline const WhisperVocabulary kEnglishOnlyVocabulary{51864, 50256, 50257, 50361, "<|nocaptions|>", 50363};
inline const WhisperVocabulary kMultilingualVocabulary{51865, 50257, 50258, 50362, "<|nocaptions|>", 50364};
inline const WhisperVocabulary kCantoneseVocabulary{51866, 50257, 50258, 50363, "<|nospeech|>", 50365};

inline std::shared_ptr<const tandro::BpeTokenizer> makeWhisperTokenizer(const WhisperVocabulary& layout) {
    using tandro::test::AddedTokenSpec;
    std::vector<AddedTokenSpec> added{{"<|endoftext|>", layout.endToken}, {"<|startoftranscript|>", layout.startOfTranscriptToken}};
    // The languages fill the ids between the start of transcript and the task tokens.
    const int languageCount = layout.noSpeechToken - 4 - (layout.startOfTranscriptToken + 1);
    int id = layout.startOfTranscriptToken + 1;
    std::vector<std::string> codes;
    for (const auto& [name, code] : Constants::languageCodesByName()) {
        if (static_cast<int>(codes.size()) == languageCount) break;
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
        codes.push_back(code);
        added.push_back({"<|" + code + "|>", id++});
    }
    for (const char* text : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>"}) added.push_back({text, id++});
    added.push_back({layout.noSpeechText, id++});
    added.push_back({"<|notimestamps|>", id++});
    for (int step = 0; step <= 1500; ++step) {
        char text[16];
        std::snprintf(text, sizeof text, "<|%.2f|>", step * 0.02);
        added.push_back({text, layout.timeTokenBegin + step});
    }
    const std::string G = tandro::test::byteLevelCharacter(' ');
    return tandro::BpeTokenizer::fromJson(tandro::test::makeTokenizerJson(
        {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {G, "w"}, {G + "w", "o"}, {G + "wo", "r"}, {"l", "d"},
         {G + "wor", "ld"}, {G, "hello"}},
        added));
}

}  // namespace murmelo::test
