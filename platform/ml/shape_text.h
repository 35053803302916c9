#pragma once

#include <string>
#include <vector>

namespace murmelo {

// A shape or an index as error messages show it: "[1, 80, 1, 3000]".
template <typename Integer>
std::string shapeText(const std::vector<Integer>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace murmelo
