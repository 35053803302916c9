#pragma once

#include <cstdint>
#include <vector>

namespace murmelo {

// An 8-bit RGB image with premultiplied alpha first, stored as 32-bit little-endian words
// (so the bytes of one pixel read B, G, R, A), `bytesPerRow` = width × 4.
struct PixelImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<std::uint8_t> bytes;
};

}  // namespace murmelo
