#include "platform/ml/scratch_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace murmelo {

namespace {
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

std::size_t pageBytes() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }
}  // namespace

ScratchBuffer::ScratchBuffer(std::size_t floats) : floats_(floats), bytes_(floats * sizeof(float)) {
    if (bytes_ == 0) return;
    // The system maps and unmaps whole pages: the buffer's last page is all its own.
    const std::size_t pagedBytes = roundUp(bytes_, pageBytes());
    if (bytes_ < kHugePageBytes) {
        void* pages = ::mmap(nullptr, pagedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<float*>(pages);
        mapping_ = pages;
        mappingBytes_ = pagedBytes;
        return;
    }
    // Large buffers in huge pages where the system offers them: a page fault
    // each 2 MB instead of each 4 KB when the buffer is first written (faults
    // are dear, on virtual machines above all: there each small page costs
    // microseconds when first touched), and fewer translation misses. The
    // buffer starts on a huge page, so that all of it but its last part
    // (smaller than a huge page) is in them; a start anywhere would leave up
    // to 2 MB at either end to small pages. It grows no larger than asked,
    // rounded up to whole pages: the area mapped around it is cut back at page
    // boundaries on both sides, which is where the system can cut it.
    const std::size_t span = pagedBytes + kHugePageBytes;
    void* area = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t end = begin + span;
    const std::uintptr_t start = roundUp(begin, kHugePageBytes);
    const std::uintptr_t stop = start + pagedBytes;
    // What stays mapped is what release() unmaps: a cut the system refuses
    // leaves that part with the buffer rather than lost to it.
    mapping_ = area;
    mappingBytes_ = span;
    if (start > begin && ::munmap(area, start - begin) == 0) {
        mapping_ = reinterpret_cast<void*>(start);
        mappingBytes_ = end - start;
    }
    if (end > stop && ::munmap(reinterpret_cast<void*>(stop), end - stop) == 0) {
        mappingBytes_ = stop - reinterpret_cast<std::uintptr_t>(mapping_);
    }
    data_ = reinterpret_cast<float*>(start);
    ::madvise(data_, pagedBytes, MADV_HUGEPAGE);
}

ScratchBuffer::~ScratchBuffer() { release(); }

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      floats_(std::exchange(other.floats_, 0)),
      bytes_(std::exchange(other.bytes_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingBytes_(std::exchange(other.mappingBytes_, 0)) {}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        floats_ = std::exchange(other.floats_, 0);
        bytes_ = std::exchange(other.bytes_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingBytes_ = std::exchange(other.mappingBytes_, 0);
    }
    return *this;
}

void ScratchBuffer::populate() {
#ifdef MADV_POPULATE_WRITE
    if (data_) ::madvise(data_, bytes_, MADV_POPULATE_WRITE);
#endif
}

void ScratchBuffer::release() {
    // The mapping's own start and length, whole pages: the system can always
    // take back exactly what it handed out. A refusal would be a fault of this
    // bookkeeping, so it is said where a developer sees it.
    if (mapping_ && ::munmap(mapping_, mappingBytes_) != 0) {
        std::fprintf(stderr, "ScratchBuffer: unmapping %zu bytes failed: %s\n", mappingBytes_, std::strerror(errno));
    }
    data_ = nullptr;
    mapping_ = nullptr;
    floats_ = bytes_ = mappingBytes_ = 0;
}

}  // namespace murmelo
