#pragma once

#include "engine/decoding/decoding_inputs.h"

namespace murmelo {

// Writes the decoder-inputs debug table (debug level only): a header, the
// cache length and input token, and one row per position 0 ..< min(start + 4,
// 224) with the first embedding row of the key and value caches, column 0 of
// the alignment weights, the update mask and the padding mask. Rows stop at
// the masks' length, and a row the alignment weights do not hold shows 0, so a
// smaller model never makes the table read outside its arrays.
void logDecoderInputsDebugTable(DecodingInputs& inputs, int startIndex);

}  // namespace murmelo
