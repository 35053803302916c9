#pragma once

namespace murmelo {

// Ids of the decoder's control tokens. Ids below `specialTokenBegin` are text; ids at or above
// it are control, language, task and timestamp tokens. The timestamp token of t seconds is
// `timeTokenBegin` + t / 0.02.
struct SpecialTokens {
    int endToken = 50257;
    int englishToken = 50259;
    int noSpeechToken = 50362;
    int noTimestampsToken = 50363;
    int specialTokenBegin = 50257;
    int startOfPreviousToken = 50361;
    int startOfTranscriptToken = 50258;
    int timeTokenBegin = 50364;
    int transcribeToken = 50359;
    int translateToken = 50358;
    int whitespaceToken = 220;

    friend bool operator==(const SpecialTokens&, const SpecialTokens&) = default;
};

}  // namespace murmelo
