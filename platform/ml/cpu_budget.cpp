/*
 * Finds how many CPUs the process may use by counting its affinity mask and lowering that to the
 * tightest control group quota found. Control files are read whole as text, the parsers turn the
 * text into a number of CPUs or nullopt, and nullopt means no limit from that file. Nothing is
 * cached: current() reads the mask and the files again on every call.
 */
#include "platform/ml/cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace murmelo {

namespace {

std::string readSmallFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, which the parsers turn into nullopt, so
    // a missing control file sets no limit.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<long long> parseInteger(const std::string& text) {
    std::istringstream in(text);
    long long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

int affinityCpus() {
    const std::size_t count = CpuBudget::allowedCpus().size();
    if (count > 0) return static_cast<int>(count);
    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void lowerTo(std::optional<double>& current, std::optional<double> limit) {
    if (limit && (!current || *limit < *current)) current = limit;
}

std::optional<double> cgroupQuota() {
    namespace fs = std::filesystem;
    std::optional<double> quota;
    // cgroup v2: the process's own group and each ancestor may carry a limit.
    if (const auto path = CpuBudget::parseUnifiedCgroupPath(readSmallFile("/proc/self/cgroup"))) {
        // The group path starts with a slash, and joining an absolute path would replace the base;
        // relative_path() drops the slash so that "/a/b" becomes /sys/fs/cgroup/a/b.
        fs::path group = fs::path("/sys/fs/cgroup") / fs::path(*path).relative_path();
        for (;;) {
            lowerTo(quota, CpuBudget::parseCpuMax(readSmallFile(group / "cpu.max")));
            if (group == "/sys/fs/cgroup" || !group.has_parent_path()) break;
            group = group.parent_path();
        }
    }
    // cgroup v1 as mounted inside a container (the group is the mount's root).
    for (const char* folder : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        const fs::path base(folder);
        lowerTo(quota, CpuBudget::parseCfsQuota(readSmallFile(base / "cpu.cfs_quota_us"),
                                                readSmallFile(base / "cpu.cfs_period_us")));
    }
    return quota;
}

}  // namespace

int CpuBudget::combine(int affinity, std::optional<double> quotaCpus) {
    int count = std::max(1, affinity);
    // A fractional quota rounds up: 1.5 CPUs with an affinity of 8 gives 2. The tiny subtraction
    // keeps a quotient just above a whole number from counting as one CPU more.
    if (quotaCpus && *quotaCpus > 0) count = std::min(count, static_cast<int>(std::ceil(*quotaCpus - 1e-9)));
    return std::max(1, count);
}

std::optional<double> CpuBudget::parseCpuMax(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    // "max 100000" ends here as unlimited, while "200000 100000" goes on to give 2.0.
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
    const auto value = parseInteger(quota);
    if (!value || *value <= 0) return std::nullopt;
    return static_cast<double>(*value) / static_cast<double>(period);
}

std::optional<double> CpuBudget::parseCfsQuota(const std::string& quota, const std::string& period) {
    const auto q = parseInteger(quota);
    const auto p = parseInteger(period);
    if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
    return static_cast<double>(*q) / static_cast<double>(*p);
}

std::optional<std::string> CpuBudget::parseUnifiedCgroupPath(const std::string& procSelfCgroup) {
    std::istringstream in(procSelfCgroup);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    }
    return std::nullopt;
}

std::vector<int> CpuBudget::allowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

int CpuBudget::current() { return combine(affinityCpus(), cgroupQuota()); }

}  // namespace murmelo
