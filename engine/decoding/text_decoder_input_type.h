#pragma once

namespace murmelo {

// What a text decoder accepts as the input of one prediction.
class TextDecoderInputType {
public:
    virtual ~TextDecoderInputType() = default;
};

}  // namespace murmelo
