#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace murmelo {

// A row-major matrix of half floats, usually the weights of a linear layer in
// the [out, in] layout, viewed where they lie (the mapped weights file) or in
// memory of their own. Copies share the storage.
struct HalfMatrix {
    const std::uint16_t* data = nullptr;
    int rows = 0;
    int columns = 0;
    std::shared_ptr<const void> owner;  // keeps `data` alive

    const std::uint16_t* row(int r) const { return data + static_cast<std::size_t>(r) * columns; }
    std::size_t count() const { return static_cast<std::size_t>(rows) * columns; }
};

}  // namespace murmelo
