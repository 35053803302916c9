#pragma once

namespace murmelo {

// What a text decoder answers for one prediction.
class TextDecoderOutputType {
public:
    virtual ~TextDecoderOutputType() = default;
};

}  // namespace murmelo
