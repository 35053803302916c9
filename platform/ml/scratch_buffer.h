#pragma once

#include <cstddef>

namespace murmelo {

// Working memory of one computation, in pages of its own: mapped when made,
// first touched (and cleared by the system) by whichever thread writes a page
// first, and handed back to the system when destroyed. The memory allocator
// would keep large freed blocks for later use, so a model between runs would
// hold its largest buffers; these never outlive the run that made them.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    explicit ScratchBuffer(std::size_t floats);
    ~ScratchBuffer();
    ScratchBuffer(ScratchBuffer&& other) noexcept;
    ScratchBuffer& operator=(ScratchBuffer&& other) noexcept;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    float* data() const { return data_; }
    std::size_t size() const { return floats_; }
    // Brings every page in now, in one call to the system, where it offers
    // that: for a buffer about to be written whole by several threads, whose
    // first touches would each stop for a page of their own and wait on one
    // another. Elsewhere the pages still come in as they are first written.
    void populate();
    // Hands the pages back now; the buffer is empty afterwards.
    void release();

private:
    float* data_ = nullptr;
    std::size_t floats_ = 0;
    std::size_t bytes_ = 0;
    // What the system mapped for the buffer, in whole pages: what release()
    // hands back.
    void* mapping_ = nullptr;
    std::size_t mappingBytes_ = 0;
};

}  // namespace murmelo
