/*
 * Cuts a decoded window into timed segments and then places words inside them. segmentWindow
 * splits the tokens at timestamp pairs and also decides where the next window starts.
 * addWordTimings takes such segments with the same seek and window size, aligns their tokens to
 * encoder frames, groups the result into words, repairs durations and punctuation, and hands the
 * words back out to the segments. Word times are relative to the window until
 * distributeWordsToSegments adds the offset. The methods keep no state between calls; the end of
 * the last speech travels as an argument.
 */
#include "engine/decoding/segment_seeker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/decoding/text_token_alignment.h"
#include "engine/support/logging.h"
#include "engine/support/utilities.h"
#include "engine/whisper_error.h"

namespace murmelo {

namespace {

// Length of one timestamp step: a token 50 ids past the first timestamp id means 1 second into the
// window.
constexpr float kSecondsPerStep = 0.02f;
// Samples of 16 kHz audio behind one encoder frame: two mel frames of 160.
constexpr int kSamplesPerEncoderFrame = 320;

// Only spaces and tabs count; a line break is left in place by the trimming below.
bool isHorizontalSpace(char c) { return c == ' ' || c == '\t'; }

std::string trimmedHorizontal(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isHorizontalSpace(text[first])) ++first;
    while (last > first && isHorizontalSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// A set given as a String contains a text when the text is a non-empty substring of it.
bool setContains(const std::string& set, const std::string& text) {
    return !text.empty() && set.find(text) != std::string::npos;
}

bool isSentenceEnd(const std::string& text) {
    // The last of each pair is the ideographic or full-width form. The whole text must equal a
    // mark, so "end." does not count, and the test works only while marks are still separate
    // words.
    static const char* const marks[] = {".", "\u3002", "!", "\uFF01", "?", "\uFF1F"};
    for (const char* mark : marks) {
        if (text == mark) return true;
    }
    return false;
}

std::vector<int> concatenated(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

std::pair<int, std::optional<std::vector<TranscriptionSegment>>> SegmentSeeker::segmentWindow(
    const DecodingResult& result, const DecodingOptions& options, int segmentCount, int seek, int windowSize, int sampleRate,
    int timeTokenBegin, int specialTokenBegin, const WhisperTokenizer& tokenizer) const {
    // A window is skipped as silent only if its no-speech probability is high and its tokens are
    // not likely either. With thresholds 0.6 and -1.0, values 0.8 and -1.2 skip the window, while
    // 0.8 and -0.5 keep it. Without a log probability threshold the first test decides alone. An
    // average that is NaN counts as unlikely because of the negated comparison.
    if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold &&
        (!options.logProbThreshold || !(result.avgLogProb > *options.logProbThreshold))) {
        return {seek + windowSize, std::nullopt};
    }

    const auto& tokens = result.tokens;
    const int T = timeTokenBegin;
    const std::size_t n = tokens.size();
    std::vector<bool> isTimestamp(n);
    for (std::size_t i = 0; i < n; ++i) isTimestamp[i] = tokens[i] >= T;

    bool singleTimestampEnding = false;
    bool noTimestampEnding = false;
    if (n >= 3) {
        // The ending is judged on the last three tokens: text, timestamp, non-timestamp is a
        // single closing timestamp; three non-timestamps mean the text ran on. A window that ends
        // with a timestamp pair matches neither.
        singleTimestampEnding = !isTimestamp[n - 3] && isTimestamp[n - 2] && !isTimestamp[n - 1];
        noTimestampEnding = !isTimestamp[n - 3] && !isTimestamp[n - 2] && !isTimestamp[n - 1];
    }
    // Each entry is the index of the second timestamp of a pair. Cutting there leaves the first as
    // the end of one segment and the second as the start of the next.
    std::vector<std::size_t> consecutive;
    for (std::size_t i = 1; i < n; ++i) {
        if (isTimestamp[i - 1] && isTimestamp[i]) consecutive.push_back(i);
    }

    const float timeOffset = static_cast<float>(seek) / static_cast<float>(sampleRate);
    const float windowSeconds = static_cast<float>(windowSize) / static_cast<float>(sampleRate);
    // Special tokens are removed only from the copy that becomes text; the segment still stores
    // the full slice.
    auto textOf = [&](std::vector<int> slice) {
        if (options.skipSpecialTokens) {
            std::erase_if(slice, [&](int token) { return token >= specialTokenBegin; });
        }
        return tokenizer.decode(slice);
    };
    auto makeSegment = [&](int id, float start, float end, std::vector<int> slice, std::vector<std::map<int, float>> logProbs) {
        TranscriptionSegment segment;
        segment.id = id;
        segment.seek = seek;
        segment.start = start;
        segment.end = end;
        // The text is made first because the next line moves the slice away.
        segment.text = textOf(slice);
        segment.tokens = std::move(slice);
        segment.tokenLogProbs = std::move(logProbs);
        segment.temperature = result.temperature;
        segment.avgLogprob = result.avgLogProb;
        segment.compressionRatio = result.compressionRatio;
        segment.noSpeechProb = result.noSpeechProb;
        return segment;
    };

    // Without a timestamp pair the whole window becomes one segment and the seek passes the window
    // in full. A last timestamp 250 steps in ends the segment after 5 seconds, if the window is
    // that long. The first timestamp id, zero seconds, is not counted, so a window with no later
    // one spans its full length.
    if (consecutive.empty()) {
        std::optional<int> lastTimestamp;
        for (int token : tokens) {
            if (token > T) lastTimestamp = token;
        }
        // The model may place a timestamp in the padding after a short window's audio.
        const float duration =
            lastTimestamp ? std::min(static_cast<float>(*lastTimestamp - T) * kSecondsPerStep, windowSeconds) : windowSeconds;
        std::vector<TranscriptionSegment> segments{
            makeSegment(segmentCount, timeOffset, timeOffset + duration, tokens, result.tokenLogProbs)};
        return {seek + windowSize, std::move(segments)};
    }

    std::vector<std::size_t> boundaries = consecutive;
    // Example with first timestamp id 1000 and tokens 1000, 5, 6, 1050, 1050, 7, 1100, 9: the pair
    // gives boundary 4 and the single ending adds 7. The segments run from 0 to 1 second and from
    // 1 to 2 seconds, and the final token 9 belongs to neither.
    if (singleTimestampEnding) {
        std::size_t lastTimestampIndex = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (isTimestamp[i]) lastTimestampIndex = i;
        }
        boundaries.push_back(lastTimestampIndex + 1);
    } else if (noTimestampEnding) {
        boundaries.push_back(n);
    }

    std::vector<TranscriptionSegment> segments;
    std::size_t from = 0;
    for (std::size_t b : boundaries) {
        std::vector<int> slice(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.begin() + static_cast<std::ptrdiff_t>(b));
        std::vector<std::map<int, float>> logProbs;
        // The log probabilities may be fewer than the tokens; the loop stops at the shorter of the
        // two.
        for (std::size_t i = from; i < b && i < result.tokenLogProbs.size(); ++i) logProbs.push_back(result.tokenLogProbs[i]);
        std::vector<int> sliceTimestamps;
        for (int token : slice) {
            if (token >= T) sliceTimestamps.push_back(token);
        }
        float start = sliceTimestamps.empty() ? 0.0f : static_cast<float>(sliceTimestamps.front() - T) * kSecondsPerStep;
        float end = sliceTimestamps.empty() ? start : static_cast<float>(sliceTimestamps.back() - T) * kSecondsPerStep;
        // Text running on to the window's end without a closing timestamp ends with the window.
        if (noTimestampEnding && b == n) end = std::max(end, windowSeconds);
        // Timestamps in the padding after the window's audio mean its end: both edges stay
        // within the audio, and a segment never ends before it starts.
        start = std::min(start, windowSeconds);
        // The start is limited first, because std::clamp needs its lower bound not to exceed its
        // upper one.
        end = std::clamp(end, start, windowSeconds);
        segments.push_back(makeSegment(segmentCount + static_cast<int>(segments.size()), timeOffset + start, timeOffset + end,
                                       std::move(slice), std::move(logProbs)));
        from = b;
    }

    int nextSeek = seek + windowSize;
    // The next window starts at the last usable timestamp, so text after the last pair is decoded
    // again there. After a single ending that timestamp lies just before the last boundary,
    // otherwise on it. In the example above it is 1100, 100 steps in, which at 16000 Hz moves the
    // seek by 32000 samples. Text that ran on was already taken to the window's end, so the full
    // window is skipped.
    if (!noTimestampEnding) {
        const std::size_t k = singleTimestampEnding ? from - 1 : from;
        const int position = tokens[k] - T;
        nextSeek = seek + static_cast<int>(static_cast<float>(position) * kSecondsPerStep * static_cast<float>(sampleRate));
    }
    return {nextSeek, std::move(segments)};
}

std::vector<TranscriptionSegment> SegmentSeeker::addWordTimings(
    const std::vector<TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights, const WhisperTokenizer& tokenizer,
    int seek, int windowSize, const std::string& leadingPunctuation, const std::string& trailingPunctuation, float lastSpeechTime,
    const DecodingOptions&, const TranscriptionTimings&) const {
    // Token r of the window (all segments' tokens in order) is paired with row r of the weights.
    std::vector<int> allTokens;
    std::vector<float> logProbs;
    for (const auto& segment : segments) {
        for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
            const int token = segment.tokens[i];
            allTokens.push_back(token);
            // A token without a recorded value counts as log probability 0, which keeps this list
            // as long as the token list.
            float logProb = 0.0f;
            if (i < segment.tokenLogProbs.size()) {
                const auto found = segment.tokenLogProbs[i].find(token);
                if (found != segment.tokenLogProbs[i].end()) logProb = found->second;
            }
            logProbs.push_back(logProb);
        }
    }

    if (alignmentWeights.shape().empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    // Only the encoder frames that hold the window's audio: the rest is zero padding, where no
    // word can lie.
    const int audioFrames = (std::max(windowSize, 1) + kSamplesPerEncoderFrame - 1) / kSamplesPerEncoderFrame;
    const auto positions = TextTokenAlignment::textPositions(allTokens, tokenizer.specialTokens().specialTokenBegin);
    const MLMultiArray alignment = TextTokenAlignment::matrix(positions, alignmentWeights, audioFrames);
    Logging::debug("Alignment weights shape: " + log_text::describe(alignment.shape()));

    // The order matters. The statistics come first because the clamp needs the maximum, and the
    // clamp precedes the merge because it looks for sentence marks standing as words of their own.
    // The same median and maximum then serve the distribution.
    auto words = findWordTimings(allTokens, alignment, logProbs, tokenizer);
    const auto [median, maxDuration] = wordDurationStatistics(words);
    words = clampLongWordsAtSentenceEnds(std::move(words), maxDuration);
    if (!words.empty()) words = mergePunctuation(words, leadingPunctuation, trailingPunctuation);
    auto timed = distributeWordsToSegments(segments, words, seek, tokenizer, lastSpeechTime, median, maxDuration);

    // The edge repairs above may stretch a word by the median duration; nothing leaves the
    // window's audio or ends before it starts.
    const float audioStart = static_cast<float>(seek) / 16000.0f;
    const float audioEnd = static_cast<float>(seek + std::max(windowSize, 0)) / 16000.0f;
    // The start is fitted before the end, which uses it as lower bound. Since a negative window
    // size counts as zero, the audio's end never lies before its start.
    auto fit = [&](float& start, float& end) {
        start = std::clamp(start, audioStart, audioEnd);
        end = std::clamp(end, start, audioEnd);
    };
    for (auto& segment : timed) {
        if (!segment.words || segment.words->empty()) continue;
        fit(segment.start, segment.end);
        for (auto& word : *segment.words) fit(word.start, word.end);
    }
    return timed;
}

// Finds the monotonic path through the token by frame matrix that collects the most weight, by
// dynamic time warping. Each step moves to the next token, the next frame or both. Both returned
// lists have one entry per step, so an index repeats while the other side advances.
std::pair<std::vector<int>, std::vector<int>> SegmentSeeker::alignTokensToFrames(const MLMultiArray& matrix) {
    if (matrix.shape().size() != 2) throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    const int N = matrix.shape()[0];
    const int M = matrix.shape()[1];
    const std::vector<float> weights = matrix.toFloatVector();
    const std::size_t width = static_cast<std::size_t>(M) + 1;
    const double infinity = std::numeric_limits<double>::infinity();
    // Row and column 0 stand for "nothing consumed yet". Only the corner costs 0; the infinite
    // borders force the path to begin with the first token on the first frame.
    std::vector<double> cost((static_cast<std::size_t>(N) + 1) * width, infinity);
    std::vector<signed char> trace((static_cast<std::size_t>(N) + 1) * width, -1);
    cost[0] = 0.0;
    // The border directions lead back to the corner, along row 0 by frames and along column 0 by
    // tokens.
    for (int j = 1; j <= M; ++j) trace[static_cast<std::size_t>(j)] = 2;
    for (int i = 1; i <= N; ++i) trace[static_cast<std::size_t>(i) * width] = 1;

    for (int i = 1; i <= N; ++i) {
        for (int j = 1; j <= M; ++j) {
            const double w = weights[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(M) + static_cast<std::size_t>(j - 1)];
            const double c0 = cost[static_cast<std::size_t>(i - 1) * width + static_cast<std::size_t>(j - 1)];
            const double c1 = cost[static_cast<std::size_t>(i - 1) * width + static_cast<std::size_t>(j)];
            const double c2 = cost[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j - 1)];
            double c;
            signed char t;
            // The comparisons are strict, so a tie falls to the last branch, which stays on the
            // token and advances the frame.
            if (c0 < c1 && c0 < c2) {
                c = c0;
                t = 0;
            } else if (c1 < c0 && c1 < c2) {
                c = c1;
                t = 1;
            } else {
                c = c2;
                t = 2;
            }
            // Subtracting the weight turns the search for the largest sum into one for the lowest
            // cost.
            cost[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)] = c - w;
            trace[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)] = t;
        }
    }

    std::vector<int> textIndices;
    std::vector<int> timeIndices;
    int i = N;
    int j = M;
    // Walks from the last token and frame back to the corner. For one token and three frames it
    // records frames 2, 1 and 0, each with token 0; the reversal below puts them in time order.
    while (i > 0 || j > 0) {
        textIndices.push_back(i - 1);
        timeIndices.push_back(j - 1);
        switch (trace[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)]) {
        case 0:
            --i;
            --j;
            break;
        case 1:
            --i;
            break;
        case 2:
            --j;
            break;
        default:  // unreachable for a well-formed table; ends the walk
            i = 0;
            j = 0;
            break;
        }
    }
    std::reverse(textIndices.begin(), textIndices.end());
    std::reverse(timeIndices.begin(), timeIndices.end());
    return {textIndices, timeIndices};
}

std::vector<WordTiming> SegmentSeeker::findWordTimings(const std::vector<int>& tokens, const MLMultiArray& alignment,
                                                       const std::vector<float>& tokenLogProbs,
                                                       const WhisperTokenizer& tokenizer) {
    if (alignment.shape().size() != 2) throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    // A matrix without rows or columns gives no words, and the segments then end up with empty
    // word lists.
    if (alignment.shape()[0] == 0 || alignment.shape()[1] == 0) return {};
    const auto [textIndices, timeIndices] = alignTokensToFrames(alignment);
    return TextTokenAlignment::wordTimings(tokens, tokenLogProbs, textIndices, timeIndices, tokenizer);
}

std::pair<float, float> SegmentSeeker::wordDurationStatistics(const std::vector<WordTiming>& words) {
    std::vector<float> durations;
    for (const auto& word : words) {
        const float duration = word.end - word.start;
        // Words without duration are left out, as they would pull the median down.
        if (duration > 0.0f) durations.push_back(duration);
    }
    float median = 0.0f;
    if (!durations.empty()) {
        std::sort(durations.begin(), durations.end());
        // Takes the upper middle for an even count: of 0.2, 0.3, 0.4 and 0.9 it picks 0.4, and the
        // maximum becomes 0.8. The cap below limits the pair to 0.7 and 1.4; with no usable word
        // both are 0.
        median = durations[durations.size() / 2];
    }
    median = std::min(median, 0.7f);
    return {median, 2.0f * median};
}

std::vector<WordTiming> SegmentSeeker::clampLongWordsAtSentenceEnds(std::vector<WordTiming> words, float maxDuration) {
    if (words.size() < 2) return words;
    // Starts at the second word, so the first is never shortened. With a maximum of 0.8, a full
    // stop lasting from 3.0 to 5.0 ends at 3.8, while a word at those times right after a full
    // stop starts at 4.2, since the pause belongs to the sentence break.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].end - words[i].start <= maxDuration) continue;
        if (isSentenceEnd(words[i].word)) {
            words[i].end = words[i].start + maxDuration;
        } else if (isSentenceEnd(words[i - 1].word)) {
            words[i].start = words[i].end - maxDuration;
        }
    }
    return words;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuation(const std::vector<WordTiming>& words, const std::string& leading,
                                                        const std::string& trailing) {
    if (words.empty()) return {};

    // Opening marks join the word after them.
    std::vector<WordTiming> out;
    // A leading mark in first place is held back here and joined in the loop, which takes it from
    // the input while the output is still empty.
    if (!setContains(leading, trimmedHorizontal(words[0].word))) out.push_back(words[0]);
    for (std::size_t k = 1; k < words.size(); ++k) {
        const WordTiming& previous = words[k - 1];
        const WordTiming& current = words[k];
        if (!previous.word.empty() && isHorizontalSpace(previous.word[0]) &&
            setContains(leading, trimmedHorizontal(previous.word))) {
            // The last output word may already carry earlier opening marks, so a run of them
            // gathers on one word. Time and probability come from the word, not from the mark: "
            // (" followed by "yes" gives " (yes" with the timing of "yes".
            const WordTiming base = out.empty() ? previous : out.back();
            WordTiming merged{base.word + current.word, concatenated(base.tokens, current.tokens), current.start, current.end,
                              current.probability};
            if (out.empty()) {
                out.push_back(std::move(merged));
            } else {
                out.back() = std::move(merged);
            }
        } else {
            out.push_back(current);
        }
    }
    if (out.empty()) return {};

    // Closing marks join the word before them.
    std::vector<WordTiming> out2{out[0]};
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        const WordTiming& previous = out[i];
        const WordTiming& current = out[i + 1];
        const bool previousEndsWithSpace = !previous.word.empty() && previous.word.back() == ' ';
        if (!previousEndsWithSpace && setContains(trailing, trimmedHorizontal(current.word))) {
            // The test looks at the neighbouring input words but the text goes to the last output
            // word, so "?" followed by "!" both land on the same word. That word keeps its own
            // times and probability.
            WordTiming& last = out2.back();
            last.word += current.word;
            last.tokens = concatenated(last.tokens, current.tokens);
        } else {
            out2.push_back(current);
        }
    }

    std::vector<WordTiming> cleaned;
    for (auto& word : out2) {
        // Marks that found no word to join are dropped, together with empty words.
        if (word.word.empty() || setContains(trailing, word.word) || setContains(leading, word.word)) continue;
        cleaned.push_back(std::move(word));
    }
    return cleaned;
}

std::vector<TranscriptionSegment> SegmentSeeker::distributeWordsToSegments(std::vector<TranscriptionSegment> segments,
                                                                           const std::vector<WordTiming>& words, int seek,
                                                                           const WhisperTokenizer& tokenizer,
                                                                           float lastSpeechTime, float median,
                                                                           float maxDuration) {
    const float timeOffset = static_cast<float>(seek) / 16000.0f;
    const float shortDuration = 0.25f * median;
    const float halfMedian = 0.5f * median;
    const float longPause = 4.0f * median;
    const float twiceMax = 2.0f * maxDuration;
    const int specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;

    std::vector<TranscriptionSegment> output;
    std::size_t cursor = 0;
    for (auto& segment : segments) {
        std::size_t textTokenCount = 0;
        for (int token : segment.tokens) {
            // Counts only text tokens, because the words below are measured in text tokens too.
            if (token < specialTokenBegin) ++textTokenCount;
        }
        std::vector<WordTiming> assigned;
        std::size_t consumed = 0;
        // The cursor runs on across segments, so each word is handed out once at most. Words are
        // not split: a segment with 5 text tokens takes three words of 2 tokens each.
        while (consumed < textTokenCount && cursor < words.size()) {
            const WordTiming& word = words[cursor++];
            std::vector<int> wordText;
            for (int token : word.tokens) {
                if (token < specialTokenBegin) wordText.push_back(token);
            }
            if (wordText.empty()) continue;
            // If special tokens were removed, the text is decoded again from the rest; otherwise
            // the word's own text is kept.
            const std::string text = wordText.size() < word.tokens.size() ? tokenizer.decode(wordText) : word.word;
            float start = roundedToPlaces(word.start + timeOffset, 2);
            const float end = roundedToPlaces(word.end + timeOffset, 2);
            // A very short word is stretched backwards into the gap before it, by half a median at
            // most. With median 0.4, a word from 5.00 to 5.04 after one ending at 4.50 starts at
            // 4.80; after one ending at 4.90 it starts there.
            if (end - start < shortDuration) {
                std::optional<float> previousEnd;
                if (!assigned.empty()) {
                    previousEnd = assigned.back().end;
                } else if (!output.empty()) {
                    // The first word of a segment is measured against the end of the segment
                    // before, which has already been adjusted.
                    previousEnd = output.back().end;
                }
                if (previousEnd && start > *previousEnd) {
                    start = roundedToPlaces(start - std::min(start - *previousEnd, halfMedian), 2);
                }
            }
            const float probability = roundedToPlaces(word.probability, 2);
            consumed += wordText.size();
            assigned.push_back(WordTiming{text, std::move(wordText), start, end, probability});
        }

        if (!assigned.empty()) {
            WordTiming& first = assigned.front();
            // After a long pause the alignment may spread the first word, or the first two, over
            // the silence. With median 0.4 and maximum 0.8, last speech at 10.0 and a first word
            // from 10.5 to 13.0, the start moves to 12.2.
            if (first.end - lastSpeechTime > longPause &&
                (first.end - first.start > maxDuration ||
                 (assigned.size() > 1 && assigned[1].end - first.start > twiceMax))) {
                if (assigned.size() > 1 && assigned[1].end - assigned[1].start > maxDuration) {
                    // When the second word is too long as well, the border between the two moves
                    // first. If the second runs from 13.0 to 14.0 with maximum 0.8, both meet at
                    // 13.2 and the first then starts at 12.4 at the earliest.
                    const float boundary = std::max(assigned[1].end * 0.5f, assigned[1].end - maxDuration);
                    first.end = boundary;
                    assigned[1].start = boundary;
                }
                first.start = std::max(lastSpeechTime, first.end - maxDuration);
            }

            // Segment and word must agree on the start. If the word begins more than half a second
            // before the segment, the segment's time wins but the word keeps at least the median
            // length: segment start 10.0, word 9.2 to 10.3 and median 0.4 give 9.9. Otherwise the
            // segment takes the word's start.
            if (segment.start < first.end && segment.start - 0.5f > first.start) {
                first.start = std::max(0.0f, std::min(segment.start, first.end - median));
            } else {
                segment.start = first.start;
            }

            WordTiming& last = assigned.back();
            // The same rule at the other end: segment end 12.0, word 11.8 to 12.9 and median 0.4
            // give a word end of 12.2. The last speech time set here is what the next segment
            // measures its pause from.
            if (segment.end > last.start && segment.end + 0.5f < last.end) {
                last.end = std::max(last.start + median, segment.end);
                lastSpeechTime = segment.end;
            } else {
                segment.end = last.end;
                lastSpeechTime = last.end;
            }
        }
        // A segment that got no words receives an empty list and keeps its own times, and the last
        // speech time stays as it was.
        segment.words = std::move(assigned);
        output.push_back(std::move(segment));
    }
    return output;
}

}  // namespace murmelo
