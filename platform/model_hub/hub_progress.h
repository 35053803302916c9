#pragma once

#include <cstdint>
#include <string>

namespace tandro {

// Progress of one snapshot download, counted in bytes.
struct HubProgress {
    std::int64_t totalUnitCount = 0;
    std::int64_t completedUnitCount = 0;

    // Completed ÷ total; 1 once a download with nothing to fetch has finished (total 0).
    double fractionCompleted() const {
        if (totalUnitCount <= 0) return completedUnitCount >= totalUnitCount ? 1.0 : 0.0;
        return static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount);
    }
    // "HubProgress: <completed> of <total> bytes (<percent>%)".
    std::string description() const;
};

}  // namespace tandro
