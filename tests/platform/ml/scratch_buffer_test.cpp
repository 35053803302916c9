#include "platform/ml/scratch_buffer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace murmelo {
namespace {

// The process's virtual size in bytes, as the system counts it.
std::size_t mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// How much the process's mapped size grows while `count` buffers of `floats` are made, written
// whole and freed again, one after the other, as windows are decoded. Measured in a child process
// of this one thread only, so that no other thread of the test program (the linear-algebra
// library's, say) maps memory meanwhile. Answers nothing when the child could not run or a buffer
// could not be written whole.
std::optional<long long> growthOverBuffers(std::size_t floats, int count) {
    int answer[2];
    if (::pipe(answer) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        {
            ScratchBuffer first(floats);  // anything made once, on first use, is made now
        }
        const std::size_t before = mappedBytes();
        bool written = true;
        for (int i = 0; i < count; ++i) {
            ScratchBuffer buffer(floats);
            // Every float is the buffer's own, its last page included.
            std::fill(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(i));
            written = written && buffer.size() == floats && buffer.data()[floats - 1] == static_cast<float>(i);
            if (i % 2 == 1) {
                // Moved and released early, as the runtime does with its widened buffers.
                ScratchBuffer moved = std::move(buffer);
                moved.release();
                written = written && moved.data() == nullptr;
            }
        }
        const long long growth = static_cast<long long>(mappedBytes()) - static_cast<long long>(before);
        if (written) (void)!::write(answer[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(answer[1]);
    long long growth = 0;
    const bool read = child > 0 && ::read(answer[0], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    ::close(answer[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return read ? std::optional<long long>(growth) : std::nullopt;
}

// Buffers made and freed over and over leave the process's mapped size where it was, whatever
// their size, whole pages or not (1500 frames of 384 floats is the smallest model's encoder
// output).
TEST(ScratchBufferTest, FreedBuffersLeaveNothingMapped) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t hugePageFloats = 2 * 1024 * 1024 / sizeof(float);
    struct Case {
        const char* what;
        std::size_t floats;
    };
    const Case cases[] = {
        {"small, not whole pages", 1000},
        {"small, whole pages", 4 * page / sizeof(float)},
        {"one huge page", hugePageFloats},
        {"1500 frames of 384, not whole pages", 1500 * 384},
        {"a float past three huge pages", 3 * hugePageFloats + 1},
    };
    constexpr int kBuffers = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto growth = growthOverBuffers(c.floats, kBuffers);
        ASSERT_TRUE(growth) << "no answer from the measuring process, or a buffer not written whole";
        // A tail left mapped by each buffer would be hundreds of megabytes.
        EXPECT_LE(*growth, 64 * 1024) << "bytes over " << kBuffers << " buffers";
    }
}

}  // namespace
}  // namespace murmelo
