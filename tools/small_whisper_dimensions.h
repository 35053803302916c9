#pragma once

#include "platform/model_repository/whisper_dimensions.h"

namespace murmelo::tools {

// The real window and frame geometry (3000 mel frames, 1500 encoder frames, 448 decoder
// positions) with small widths: `width` wide, two layers of two heads each way, a feed-forward
// width of twice `width`, and the last decoder layer's two heads aligning.
tandro::WhisperDimensions smallWhisperDimensions(int width);

// The shapes of the smallest public checkpoint (tiny): 80 mel bins, width 384, four layers of
// six heads each way, a feed-forward width of 1536 and the multilingual vocabulary, the last
// decoder layer's heads aligning. With random weights its predictions take as long as the real
// model's, for tests whose fault shows only while the engine is busy for that long.
tandro::WhisperDimensions tinyWhisperDimensions();

}  // namespace murmelo::tools
