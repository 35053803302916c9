#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// What the text decoder derives from one encoder output: the cross-attention
// keys and values of every layer as half floats, [width, frames] each (one
// row of frames per channel, the layout of the self-attention caches).
struct EncoderContext {
    std::vector<std::vector<std::uint16_t>> keys;
    std::vector<std::vector<std::uint16_t>> values;
};

// Remembers the context of recent encoder outputs so that a decoder step does
// not recompute it. An entry is keyed on the encoder output's storage and its
// content version: it is found again only while that storage is alive and
// unmodified, and dropped once the storage goes away. Concurrent steps on the
// same encoder output compute the context once; the others wait for it.
class EncoderContextCache {
public:
    explicit EncoderContextCache(std::size_t capacity = 16) : capacity_(capacity) {}

    std::shared_ptr<const EncoderContext> lookup(const MLMultiArray& encoderOutput,
                                                 const std::function<EncoderContext()>& compute);
    // How many contexts have been computed (misses).
    std::size_t computations() const;

private:
    using Future = std::shared_future<std::shared_ptr<const EncoderContext>>;
    struct Entry {
        std::weak_ptr<const void> storage;
        const void* address = nullptr;
        std::uint64_t version = 0;
        Future context;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::size_t computations_ = 0;
};

}  // namespace murmelo
