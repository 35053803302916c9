#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "platform/ml/scratch_buffer.h"

namespace murmelo {

// What the text decoder derives from one encoder output: the cross-attention
// keys and values of every layer as half floats, [width, frames] each (one
// row of frames per channel, the layout of the self-attention caches), all in
// `storage`: pages of the context's own (tens of MB for the larger models),
// handed back to the system when the context goes.
struct EncoderContext {
    ScratchBuffer storage;
    std::vector<const std::uint16_t*> keys;    // per layer
    std::vector<const std::uint16_t*> values;  // per layer
};

// Remembers the context of recent encoder outputs so that a decoder step does
// not recompute it. An entry is keyed on the encoder output's storage and its
// content version: it is found again only while that storage is alive and
// unmodified, and dropped as soon as the storage goes away (the end of a
// window), so that a finished window's context is not held while the next one
// is encoded. Concurrent steps on the same encoder output compute the context
// once; the others wait for it. A computation that fails (its step was
// stopped) leaves no entry, and its failure is that lookup's alone: a lookup
// that waited for it computes the context itself.
class EncoderContextCache {
public:
    // `whenEmpty` runs when the last entry was dropped because its encoder
    // output went away, on the thread that let go of it.
    explicit EncoderContextCache(std::size_t capacity = 16, std::function<void()> whenEmpty = {});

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
    // Shared with the callbacks on the encoder outputs, which may outlive the cache.
    struct State {
        std::size_t capacity = 0;
        std::function<void()> whenEmpty;
        std::mutex mutex;
        std::list<Entry> entries;  // most recently used first
        std::size_t computations = 0;

        void dropEnded();
    };

    std::shared_ptr<State> state_;
};

}  // namespace murmelo
