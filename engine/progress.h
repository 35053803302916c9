#pragma once

#include <atomic>
#include <cstdint>

namespace murmelo {

// Progress of one unit of work counted in units (samples, for a transcription): a total and a
// completed count, readable from any thread while the worker advances it.
class Progress {
public:
    std::int64_t totalUnitCount() const { return total_.load(); }
    void setTotalUnitCount(std::int64_t value) { total_.store(value); }
    std::int64_t completedUnitCount() const { return completed_.load(); }
    void setCompletedUnitCount(std::int64_t value) { completed_.store(value); }

    // Completed ÷ total, 0 while the total is not positive.
    double fractionCompleted() const {
        const auto total = totalUnitCount();
        return total > 0 ? static_cast<double>(completedUnitCount()) / static_cast<double>(total) : 0.0;
    }
    // Whether the completed count has reached a total that is set (0 of 0 counts as finished).
    bool isFinished() const { return completedUnitCount() >= totalUnitCount(); }

private:
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> completed_{0};
};

}  // namespace murmelo
