#pragma once

#include <vector>

#include "engine/models/whisper_tokenizer.h"
#include "engine/results/word_timing.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// Lines a window's text tokens up with its audio frames through the decoder's cross-attention.
//
// Row r of the decoder's alignment weights holds the attention (averaged over the alignment
// heads) of the step that predicted window token r. Only the text tokens' rows take part:
// start-of-transcript, language, task and timestamp tokens attend to wherever they like and
// would otherwise claim frames that belong to words. One more row, that of the token after the
// last text token, marks where the last word ends.
//
// The matrix is made comparable before the path is searched: each row is rescaled to sum 1
// over the frames of the window's audio (the padding after a short clip holds no word), each
// frame is standardised across the rows (so a token wins the frames where it stands out from
// the others, not those where all attention happens to be strong), and each row is
// median-filtered along the frames to remove isolated spikes.
class TextTokenAlignment {
public:
    static constexpr int kMedianFilterWidth = 7;

    // Positions of the text tokens (ids below `specialTokenBegin`) in `tokens`.
    static std::vector<int> textPositions(const std::vector<int>& tokens, int specialTokenBegin);

    // The prepared matrix [text positions + 1, frames] (Float32): the rows of `weights`
    // ([rows, columns], or any shape read as rows of its last dimension) at the text positions
    // and the row after the last of them, over the first min(columns, audioFrames) frames. A
    // row beyond the weights reads as zeros. No text position gives a [0, frames] matrix.
    static MLMultiArray matrix(const std::vector<int>& textPositions, const MLMultiArray& weights, int audioFrames);

    // Rescales each row of the row-major [rows, columns] values to sum 1 (a row without
    // positive mass stays as it is), then standardises each column across the rows to mean 0
    // and standard deviation 1 (a column whose rows are all equal becomes 0).
    static void normalise(std::vector<float>& values, int rows, int columns);

    // Replaces every value by the median of the `width` values around it in its row, the row
    // reflected at both ends (without repeating the edge value). Rows of no more than width / 2
    // values are left as they are.
    static void medianFilter(std::vector<float>& values, int rows, int columns, int width = kMedianFilterWidth);

    // The words of `tokens` (the window's tokens, special ones included, split into words by
    // the tokenizer) timed by the monotonic path (textIndices, timeIndices) through the prepared
    // matrix of their text positions: a word starts at the first frame of its first text
    // token's row and ends at the first frame of the next row. Words without text tokens are
    // left out, and special tokens inside a word are dropped from it. The probability is the
    // exponential of the mean of the words' tokens' `logProbs` (one per token of `tokens`).
    // Times are in seconds from the window's start.
    static std::vector<WordTiming> wordTimings(const std::vector<int>& tokens, const std::vector<float>& logProbs,
                                               const std::vector<int>& textIndices, const std::vector<int>& timeIndices,
                                               const WhisperTokenizer& tokenizer);
};

}  // namespace murmelo
