/*
 * Logs the start of the decoder's input arrays as a table, one line per token position. All array
 * reads go through a bounds-checked helper that yields 0 for a missing element, so arrays of
 * different sizes can share one row loop.
 */
#include "engine/decoding/decoder_inputs_debug_table.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/support/logging.h"

namespace murmelo {

namespace {

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    // Lines longer than 255 characters are cut, as snprintf keeps room for the terminator. The
    // arguments are passed as C varargs, so their types must match the pattern: double for %f, int
    // for %d.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// Element `offset` in storage order, or 0 when the array does not hold it.
double element(const MLMultiArray& array, std::size_t offset) {
    return array.isEmpty() || offset >= array.count() ? 0.0 : array.number(offset);
}

}  // namespace

void logDecoderInputsDebugTable(DecodingInputs& inputs, int startIndex) {
    // Leaves before any array is read or text formatted when debug output is off.
    if (!Logging::shouldWrite(Logging::LogType::debug)) return;
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    Logging::debug(format("Cache Length: %2.0f Input Token: %4.0f", element(inputs.cacheLength(), 0),
                          element(inputs.inputIds(), 0)));
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    const MLMultiArray& alignment = inputs.alignmentWeights();
    const std::size_t rowStride =
        alignment.strides().empty() ? 1500 : static_cast<std::size_t>(alignment.strides().front());
    // A start index of 3 gives 7 rows, and 300 gives at most 224.
    const int rows = std::min({startIndex + 4, 224, static_cast<int>(inputs.kvCacheUpdateMask().count()),
                               static_cast<int>(inputs.decoderKeyPaddingMask().count())});
    for (int o = 0; o < rows; ++o) {
        const auto offset = static_cast<std::size_t>(o);
        // The caches are read at consecutive storage offsets, while the alignment weights advance
        // by a whole row: with a stride of 1500, row 2 reads element 3000.
        Logging::debug(format("%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d", element(inputs.keyCache(), offset),
                              element(inputs.valueCache(), offset), element(alignment, offset * rowStride),
                              element(inputs.kvCacheUpdateMask(), offset),
                              element(inputs.decoderKeyPaddingMask(), offset), o));
    }
}

}  // namespace murmelo
