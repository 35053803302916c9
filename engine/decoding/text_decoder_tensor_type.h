#pragma once

namespace murmelo {

// Marker of the tensor types a text decoder works with (the multi-array here).
class TextDecoderTensorType {
public:
    virtual ~TextDecoderTensorType() = default;
};

}  // namespace murmelo
