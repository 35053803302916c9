#include "platform/ml/scratch_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace murmelo {

namespace {
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
}  // namespace

ScratchBuffer::ScratchBuffer(std::size_t floats) : floats_(floats), bytes_(floats * sizeof(float)) {
    if (bytes_ == 0) return;
    if (bytes_ < kHugePageBytes) {
        void* pages = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<float*>(pages);
        return;
    }
    // Large buffers in huge pages where the system offers them: a page fault
    // each 2 MB instead of each 4 KB when the buffer is first written (faults
    // are dear, on virtual machines above all: there each small page costs
    // microseconds when first touched), and fewer translation misses. The
    // buffer starts on a huge page, so that all of it but its last part
    // (smaller than a huge page) is in them; a start anywhere would leave up
    // to 2 MB at either end to small pages. It grows no larger than asked.
    const std::size_t span = bytes_ + kHugePageBytes;
    void* area = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t start = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (start > begin) ::munmap(area, start - begin);
    ::munmap(reinterpret_cast<void*>(start + bytes_), begin + span - start - bytes_);
    data_ = reinterpret_cast<float*>(start);
    ::madvise(data_, bytes_, MADV_HUGEPAGE);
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

void ScratchBuffer::populate() {
#ifdef MADV_POPULATE_WRITE
    if (data_) ::madvise(data_, bytes_, MADV_POPULATE_WRITE);
#endif
}

void ScratchBuffer::release() {
    if (data_) ::munmap(data_, bytes_);
    data_ = nullptr;
    floats_ = bytes_ = 0;
}

}  // namespace murmelo
