/*
 * Helpers that shift, print, compare and merge transcription pieces. Word lists are compared by a
 * normalised spelling, and one shared prefix length decides where a list is split. Merging takes
 * copies of the inputs' fields through their locking getters and builds a new result, leaving the
 * inputs unmodified.
 */
#include "engine/results/transcription_utilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/language/punctuation.h"
#include "platform/tokenizer/utf8.h"

namespace murmelo::TranscriptionUtilities {

namespace {

// Reduces a word to the form used for comparison: "Well--Known," becomes "well known". Only ASCII
// letters are lowered; other code points keep their case. A word made of punctuation alone becomes
// empty and so equals any other such word.
std::string normalizedWord(const std::string& word) {
    std::string text;
    for (char32_t c : tandro::utf8::codePoints(word)) {
        if (c < 128) c = static_cast<char32_t>(std::tolower(static_cast<int>(c)));
        // Comes before the punctuation test, so a hyphen separates its neighbours instead of being
        // judged as punctuation and joining them.
        if (c == U'-') c = U' ';
        if (tandro::isPunctuation(c)) continue;
        // Looks at the last character kept, so spaces also collapse when dropped punctuation stood
        // between them: "a , b" gives "a b".
        if (c == U' ' && !text.empty() && text.back() == ' ') continue;
        tandro::utf8::append(text, c);
    }
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // For text of nothing but whitespace, first is the end and last the beginning, so the check
    // prevents an inverted range.
    return first < last ? std::string(first, last) : std::string();
}

// Counts matching words up to the first difference or the end of the shorter list, so the result
// is a valid split point in both. "Hello, world" against "hello word" gives 1.
std::size_t commonPrefixLength(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second) {
    const std::size_t n = std::min(first.size(), second.size());
    std::size_t i = 0;
    while (i < n && normalizedWord(first[i].word) == normalizedWord(second[i].word)) ++i;
    return i;
}

std::string twoDecimals(float value) {
    // The largest float takes 39 digits, and sign, point, two decimals and terminator still fit in
    // 64 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

}  // namespace

TranscriptionSegment offsetSegment(TranscriptionSegment segment, float offset) {
    // seek counts samples while the times are seconds. The cast drops the fraction toward zero: an
    // offset of 1.5 adds 24000.
    segment.seek += static_cast<int>(offset * 16000.0f);
    segment.start += offset;
    segment.end += offset;
    if (segment.words) {
        for (auto& word : *segment.words) {
            word.start += offset;
            word.end += offset;
        }
    }
    return segment;
}

std::vector<std::string> segmentLines(const std::vector<TranscriptionSegment>& segments, bool includeTimestamps) {
    std::vector<std::string> lines;
    for (const auto& segment : segments) {
        lines.push_back(includeTimestamps
                            ? "[" + twoDecimals(segment.start) + " --> " + twoDecimals(segment.end) + "] " + segment.text
                            : segment.text);
    }
    return lines;
}

// Returns the entries of second, so its spelling and times are the ones kept where the lists
// agree. Together with wordsAfterCommonPrefix it splits second without gap or overlap.
std::vector<WordTiming> commonWordPrefix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second) {
    const auto n = commonPrefixLength(first, second);
    return {second.begin(), second.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<WordTiming> wordsAfterCommonPrefix(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second) {
    const auto n = commonPrefixLength(first, second);
    return {second.begin() + static_cast<std::ptrdiff_t>(n), second.end()};
}

// Each getter locks its own field for that call alone, so the inputs should have stopped changing
// before they are merged.
std::shared_ptr<TranscriptionResult> mergeResults(const std::vector<std::shared_ptr<TranscriptionResult>>& results,
                                                  const std::optional<std::vector<WordTiming>>& confirmedWords) {
    // Null entries are dropped first, so they add no stray separator to the text and the code
    // below can dereference freely.
    std::vector<std::shared_ptr<TranscriptionResult>> present;
    for (const auto& result : results) {
        if (result) present.push_back(result);
    }

    std::string text;
    // An engaged but empty list gives empty text and does not fall back to the results' texts.
    // Words are joined without a separator, so any spacing must be part of the words.
    if (confirmedWords) {
        for (const auto& word : *confirmedWords) text += word.word;
    } else {
        for (std::size_t i = 0; i < present.size(); ++i) text += (i ? " " : "") + present[i]->text();
    }

    std::vector<TranscriptionSegment> segments;
    for (const auto& result : present) {
        for (auto segment : result->segments()) {
            // The size before the push is the next free id: results with two segments and one
            // segment yield 0, 1 and 2.
            segment.id = static_cast<int>(segments.size());
            segments.push_back(std::move(segment));
        }
    }
    const std::string language = present.empty() ? std::string("en") : present.front()->language();

    TranscriptionTimings merged;
    std::vector<TranscriptionTimings> all;
    // One copy per result, so all the figures below come from the same snapshot.
    for (const auto& result : present) all.push_back(result->timings());
    auto minimum = [&](double TranscriptionTimings::*field) {
        // Without results the start times become 0 instead of the infinity that seeds the search.
        if (all.empty()) return 0.0;
        double value = std::numeric_limits<double>::infinity();
        for (const auto& t : all) value = std::min(value, t.*field);
        return value;
    };
    auto maximum = [&](double TranscriptionTimings::*field) {
        double value = 0.0;
        // The first entry seeds the value, so the 0.0 counts only when there are no results.
        for (std::size_t i = 0; i < all.size(); ++i) value = i ? std::max(value, all[i].*field) : all[i].*field;
        return value;
    };
    auto sum = [&](double TranscriptionTimings::*field) {
        double value = 0.0;
        for (const auto& t : all) value += t.*field;
        return value;
    };
    using T = TranscriptionTimings;
    merged.pipelineStart = minimum(&T::pipelineStart);
    merged.firstTokenTime = minimum(&T::firstTokenTime);
    merged.inputAudioSeconds = sum(&T::inputAudioSeconds);
    for (auto field : {&T::modelLoading, &T::prewarmLoadTime, &T::encoderLoadTime, &T::decoderLoadTime, &T::tokenizerLoadTime}) {
        merged.*field = maximum(field);
    }
    // Specialization times are not carried over; the merged result reports 0 whatever the inputs
    // hold.
    merged.encoderSpecializationTime = 0;
    merged.decoderSpecializationTime = 0;
    for (auto field : {&T::audioLoading, &T::audioProcessing, &T::logmels, &T::encoding, &T::prefill, &T::decodingInit,
                       &T::decodingLoop, &T::decodingPredictions, &T::decodingFiltering, &T::decodingSampling,
                       &T::decodingFallback, &T::decodingWindowing, &T::decodingKvCaching, &T::decodingWordTimestamps,
                       &T::decodingNonPrediction, &T::totalAudioProcessingRuns, &T::totalLogmelRuns, &T::totalEncodingRuns,
                       &T::totalDecodingLoops, &T::totalKVUpdateRuns, &T::totalTimestampAlignmentRuns,
                       &T::totalDecodingFallbacks, &T::totalDecodingWindows}) {
        // Durations and run counts are added alike, so for overlapping runs a stage's sum may
        // exceed the elapsed time.
        merged.*field = sum(field);
    }
    double latestEnd = 0.0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double end = all[i].pipelineStart + all[i].fullPipeline;
        latestEnd = i ? std::max(latestEnd, end) : end;
    }
    // Overlap must not count twice, nor idle gaps at all. Runs starting at 10 and 12 and lasting 5
    // and 4 sum to 9 but span 16 - 10 = 6, giving 6. Runs starting at 10 and 20 and lasting 2 and
    // 3 span 13 but sum to 5, giving 5.
    merged.fullPipeline = all.empty() ? 0.0 : std::min(sum(&T::fullPipeline), latestEnd - merged.pipelineStart);

    return std::make_shared<TranscriptionResult>(text, std::move(segments), language, merged, std::nullopt);
}

}  // namespace murmelo::TranscriptionUtilities
