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

}  // namespace murmelo::tools
