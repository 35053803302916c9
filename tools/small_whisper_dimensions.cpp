/*
 * Fills in two sets of network shapes for generated models; fields not set here keep the defaults
 * of WhisperDimensions.
 */
#include "tools/small_whisper_dimensions.h"

namespace murmelo::tools {

tandro::WhisperDimensions smallWhisperDimensions(int width) {
    tandro::WhisperDimensions d;
    d.width = width;
    d.encoderLayers = 2;
    d.decoderLayers = 2;
    d.encoderHeads = 2;
    d.decoderHeads = 2;
    d.ffnWidth = 2 * width;
    d.alignmentHeads = {{1, 0}, {1, 1}};
    return d;
}

tandro::WhisperDimensions tinyWhisperDimensions() {
    tandro::WhisperDimensions d;  // the defaults are these shapes
    d.melBins = 80;
    d.width = 384;
    d.encoderLayers = d.decoderLayers = 4;
    d.encoderHeads = d.decoderHeads = 6;
    d.ffnWidth = 1536;
    d.vocabulary = 51865;
    // Pairs are layer, then head, both counted from 0: here {3, 0} to {3, 5}.
    for (int head = 0; head < d.decoderHeads; ++head) d.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
    return d;
}

}  // namespace murmelo::tools
