#pragma once

#include "platform/model_repository/whisper_dimensions.h"

namespace murmelo::tools {

// The real window and frame geometry (3000 mel frames, 1500 encoder frames, 448 decoder
// positions) with small widths: `width` wide, two layers of two heads each way, a feed-forward
// width of twice `width`, and the last decoder layer's two heads aligning.
tandro::WhisperDimensions smallWhisperDimensions(int width);

}  // namespace murmelo::tools
