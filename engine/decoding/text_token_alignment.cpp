/*
 * Turns decoder attention weights into word times in two stages that share one row numbering.
 * First, textPositions picks the text tokens and matrix copies their rows plus a closing row, then
 * runs normalise and medianFilter on the copy, leaving the weights untouched. Later, wordTimings
 * takes a path through that matrix, whose row indices count text tokens rather than window tokens,
 * and maps it back to words. Both stages must therefore use the same tokens and the same
 * specialTokenBegin.
 */
#include "engine/decoding/text_token_alignment.h"

#include <algorithm>
#include <cmath>

namespace murmelo {

namespace {

// Converts a matrix column into seconds: a row starting at frame 150 starts at 3.0 s.
constexpr float kSecondsPerFrame = 0.02f;

}  // namespace

// The result is ascending, which lets matrix treat its last entry as the last text token. With
// specialTokenBegin 100, tokens {120, 5, 7, 130} give {1, 2}.
std::vector<int> TextTokenAlignment::textPositions(const std::vector<int>& tokens, int specialTokenBegin) {
    std::vector<int> positions;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] < specialTokenBegin) positions.push_back(static_cast<int>(i));
    }
    return positions;
}

MLMultiArray TextTokenAlignment::matrix(const std::vector<int>& textPositions, const MLMultiArray& weights, int audioFrames) {
    const auto& shape = weights.shape();
    const int allColumns = shape.empty() ? 0 : shape.back();
    // Leading dimensions fold into rows, so weights of shape [1, 4, 10] count 40 values and read
    // as 4 rows of 10.
    const int weightRows = allColumns > 0 ? static_cast<int>(weights.count() / static_cast<std::size_t>(allColumns)) : 0;
    const int columns = std::max(0, std::min(allColumns, audioFrames));
    const int rows = textPositions.empty() ? 0 : static_cast<int>(textPositions.size()) + 1;

    std::vector<int> sourceRows = textPositions;
    // Positions {3, 4, 6} read the weight rows 3, 4, 6 and 7; the last one gives the final word
    // its end.
    if (!textPositions.empty()) sourceRows.push_back(textPositions.back() + 1);

    const bool twoDimensional = shape.size() == 2;
    std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0f);
    for (int r = 0; r < rows; ++r) {
        const int source = sourceRows[static_cast<std::size_t>(r)];
        // The values start at zero, so skipping a source row outside the weights leaves a zero row
        // and keeps the row numbering intact.
        if (source < 0 || source >= weightRows) continue;
        for (int c = 0; c < columns; ++c) {
            // Two-dimensional weights go through their strides, since rows may be padded in
            // storage. Other shapes are addressed as tightly packed rows.
            const std::size_t offset = twoDimensional ? static_cast<std::size_t>(source) * weights.strides()[0] +
                                                            static_cast<std::size_t>(c) * weights.strides()[1]
                                                      : static_cast<std::size_t>(source) * static_cast<std::size_t>(allColumns) +
                                                            static_cast<std::size_t>(c);
            const double w = weights.number(offset);
            // Weights are probabilities: anything else (NaN from a broken step) carries no mass.
            values[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)] =
                std::isfinite(w) && w > 0.0 ? static_cast<float>(w) : 0.0f;
        }
    }
    // Normalising comes first because the median is meant to smooth the standardised scores;
    // filtering first would change the row sums and column statistics.
    normalise(values, rows, columns);
    medianFilter(values, rows, columns);

    MLMultiArray out({rows, columns}, MLMultiArrayDataType::Float32);
    if (!values.empty()) std::copy(values.begin(), values.end(), out.data<float>());
    return out;
}

void TextTokenAlignment::normalise(std::vector<float>& values, int rows, int columns) {
    const auto width = static_cast<std::size_t>(columns);
    for (int r = 0; r < rows; ++r) {
        float* row = values.data() + static_cast<std::size_t>(r) * width;
        double sum = 0.0;
        for (std::size_t c = 0; c < width; ++c) sum += row[c];
        // Skips the division for a row without mass, which would otherwise fill with NaN and
        // spread through the column means below.
        if (!(sum > 0.0)) continue;
        for (std::size_t c = 0; c < width; ++c) row[c] = static_cast<float>(row[c] / sum);
    }
    if (rows == 0) return;
    for (std::size_t c = 0; c < width; ++c) {
        double mean = 0.0;
        for (int r = 0; r < rows; ++r) mean += values[static_cast<std::size_t>(r) * width + c];
        mean /= rows;
        double variance = 0.0;
        for (int r = 0; r < rows; ++r) {
            const double d = values[static_cast<std::size_t>(r) * width + c] - mean;
            variance += d * d;
        }
        // This is the population deviation, dividing by the row count. Two rows holding 0.2 and
        // 0.6 have mean 0.4 and deviation 0.2, so they become -1 and 1.
        const double deviation = std::sqrt(variance / rows);
        for (int r = 0; r < rows; ++r) {
            float& v = values[static_cast<std::size_t>(r) * width + c];
            v = deviation > 1e-12 ? static_cast<float>((v - mean) / deviation) : 0.0f;
        }
    }
}

void TextTokenAlignment::medianFilter(std::vector<float>& values, int rows, int columns, int width) {
    const int half = width / 2;
    // One reflection reaches at most columns - 1 values past an edge, so shorter rows would be
    // read out of bounds. With width 7, half is 3 and a row needs at least 4 values.
    if (half < 1 || columns <= half) return;
    // The row is read from this padded copy, so medians already written back don't influence the
    // windows after them.
    std::vector<float> padded(static_cast<std::size_t>(columns + 2 * half));
    std::vector<float> window(static_cast<std::size_t>(2 * half + 1));
    for (int r = 0; r < rows; ++r) {
        float* row = values.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
        for (int i = 0; i < columns + 2 * half; ++i) {
            int c = i - half;
            if (c < 0) c = -c;
            // With 10 columns, index 10 reflects to 8 and index 11 to 7.
            if (c >= columns) c = 2 * (columns - 1) - c;
            padded[static_cast<std::size_t>(i)] = row[c];
        }
        for (int c = 0; c < columns; ++c) {
            std::copy(padded.begin() + c, padded.begin() + c + 2 * half + 1, window.begin());
            // Only the middle element has to be in its sorted place, so a full sort is
            // unnecessary. It reorders the window, which is refilled for each column.
            std::nth_element(window.begin(), window.begin() + half, window.end());
            row[c] = window[static_cast<std::size_t>(half)];
        }
    }
}

std::vector<WordTiming> TextTokenAlignment::wordTimings(const std::vector<int>& tokens, const std::vector<float>& logProbs,
                                                        const std::vector<int>& textIndices, const std::vector<int>& timeIndices,
                                                        const WhisperTokenizer& tokenizer) {
    const int specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    const std::size_t textCount = textPositions(tokens, specialTokenBegin).size();
    if (textCount == 0) return {};

    // The first frame of every row on the path; the path visits every row in order, but a
    // row it skipped would take the frame of the row before it.
    std::vector<int> rowStart(textCount + 1, -1);
    // A path may stay on a row for several frames; only the first visit is stored, because later
    // ones find the entry no longer negative.
    for (std::size_t k = 0; k < textIndices.size() && k < timeIndices.size(); ++k) {
        const int row = textIndices[k];
        if (row < 0 || static_cast<std::size_t>(row) > textCount) continue;
        if (rowStart[static_cast<std::size_t>(row)] < 0) rowStart[static_cast<std::size_t>(row)] = std::max(0, timeIndices[k]);
    }
    // Going upwards lets a run of skipped rows inherit the same frame: {0, -1, -1, 12} becomes {0,
    // 0, 0, 12}.
    for (std::size_t r = 0; r < rowStart.size(); ++r) {
        if (rowStart[r] < 0) rowStart[r] = r > 0 ? rowStart[r - 1] : 0;
    }

    const WordSplit split = tokenizer.splitIntoWords(tokens);
    std::vector<WordTiming> words;
    std::size_t position = 0;  // in `tokens`
    std::size_t row = 0;       // text rows used so far
    for (std::size_t w = 0; w < split.words.size() && w < split.wordTokens.size(); ++w) {
        const auto& wordTokens = split.wordTokens[w];
        std::vector<int> text;
        double logProbSum = 0.0;
        for (int token : wordTokens) {
            if (token < specialTokenBegin) {
                text.push_back(token);
                // The log probabilities are indexed by window token, so position also advances
                // over special tokens while row counts text tokens only. A missing entry adds 0 to
                // the sum.
                if (position < logProbs.size()) logProbSum += logProbs[position];
            }
            ++position;
        }
        if (text.empty()) continue;
        const std::size_t first = row;
        // The clamp keeps row within rowStart, whose last index is textCount. This word's end row
        // is also the next word's first row, so neighbouring words share a boundary.
        row = std::min(row + text.size(), textCount);
        // The splitter's text is reused unless special tokens were dropped; then the word is
        // decoded again from what remains.
        const std::string word = text.size() < wordTokens.size() ? tokenizer.decode(text) : split.words[w];
        // Log probabilities -0.1 and -0.3 average to -0.2, giving about 0.82. The division is
        // defined because words without text were skipped above.
        const float probability = static_cast<float>(std::exp(logProbSum / static_cast<double>(text.size())));
        words.push_back(WordTiming{word, std::move(text), static_cast<float>(rowStart[first]) * kSecondsPerFrame,
                                   static_cast<float>(rowStart[row]) * kSecondsPerFrame, probability});
    }
    return words;
}

}  // namespace murmelo
