#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace tandro::test {

// How far the peak may rise while code that should hold `megabytes` at most runs. A sanitizer's
// shadow memory and its quarantine of freed blocks add hundreds of megabytes of their own, still
// far below what unbounded reading takes (gigabytes).
constexpr long peakRiseBoundKilobytes(long megabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return (megabytes + 512) * 1024;
#else
    return megabytes * 1024;
#endif
}

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
}

// Measures how far the resident memory rises above what it is when made: from the system's peak
// since then (reset when made) where it can be reset, else from the process's lifetime peak.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.close();
        resettable_ = static_cast<bool>(reset);
        before_ = resettable_ ? statusKilobytes("VmRSS:") : lifetimePeak();
    }
    long riseKilobytes() const { return (resettable_ ? statusKilobytes("VmHWM:") : lifetimePeak()) - before_; }

private:
    static long lifetimePeak() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
    bool resettable_ = false;
    long before_ = 0;
};

}  // namespace tandro::test
