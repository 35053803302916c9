#include "platform/ml/scratch_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace murmelo {

namespace {
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
}  // namespace

ScratchBuffer::ScratchBuffer(std::size_t floats) : floats_(floats), bytes_(floats * sizeof(float)) {
    if (bytes_ == 0) return;
    void* pages = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<float*>(pages);
    // Large buffers in huge pages where the system offers them: a page fault
    // each 2 MB instead of each 4 KB when the buffer is first written (faults
    // are dear, on virtual machines above all), and fewer translation misses.
    // Only whole huge pages inside the buffer are used, so it grows no larger.
    if (bytes_ >= kHugePageBytes) ::madvise(pages, bytes_, MADV_HUGEPAGE);
}

ScratchBuffer::~ScratchBuffer() { release(); }

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), floats_(std::exchange(other.floats_, 0)), bytes_(std::exchange(other.bytes_, 0)) {}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        floats_ = std::exchange(other.floats_, 0);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void ScratchBuffer::release() {
    if (data_) ::munmap(data_, bytes_);
    data_ = nullptr;
    floats_ = bytes_ = 0;
}

}  // namespace murmelo
