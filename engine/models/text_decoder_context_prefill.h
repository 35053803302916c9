#pragma once

#include "engine/models/whisper_ml_model.h"

namespace murmelo {

// Holder of the optional cache-prefill model ("TextDecoderContextPrefill").
// Empty until the engine loads the prefill model into it.
class TextDecoderContextPrefill : public WhisperMLModel {
public:
    TextDecoderContextPrefill() = default;
};

}  // namespace murmelo
