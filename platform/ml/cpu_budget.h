#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murmelo {

// How many CPUs this process may keep busy: the CPUs of its affinity mask,
// lowered by the CPU quota of its control groups (containers, systemd slices).
// The parsers take the control files' text so they can be checked without a
// particular machine.
class CpuBudget {
public:
    // Usable CPUs of the running process; at least 1.
    static int current();
    // The CPUs of this thread's affinity mask, in ascending order; empty when unreadable.
    static std::vector<int> allowedCpus();
    // min(affinity CPUs, quota rounded up); at least 1.
    static int combine(int affinityCpus, std::optional<double> quotaCpus);
    // cgroup v2 "cpu.max": "<quota> <period>" or "max <period>". nullopt when unlimited or unreadable.
    static std::optional<double> parseCpuMax(const std::string& text);
    // cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us; a quota of -1 means unlimited.
    static std::optional<double> parseCfsQuota(const std::string& quota, const std::string& period);
    // The process's control group path of "/proc/self/cgroup" for the v2 hierarchy ("0::<path>").
    static std::optional<std::string> parseUnifiedCgroupPath(const std::string& procSelfCgroup);
};

}  // namespace murmelo
