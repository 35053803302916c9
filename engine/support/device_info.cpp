/*
 * Reads machine facts from Linux's /sys and /proc text files and keeps each in a function-local
 * static, so later calls reuse the first answer. The readers return an empty string for a missing
 * file or field, which the three accessors turn into "Unknown".
 */
#include "engine/support/device_info.h"

#include <fstream>

namespace murmelo {

namespace {

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    // Blank text must leave here, since substr would throw with npos as its start.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string orUnknown(std::string value) { return value.empty() ? "Unknown" : value; }

}  // namespace

std::string readFirstLine(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) return {};
    return trimmed(line);
}

std::string readCpuInfoField(const std::filesystem::path& file, const std::string& key) {
    std::ifstream stream(file);
    std::string line;
    while (std::getline(stream, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The whole key has to match, so "model" does not pick up "model name"; colons after the
        // first stay in the value.
        if (trimmed(line.substr(0, colon)) == key) return trimmed(line.substr(colon + 1));
    }
    return {};
}

const std::string& currentHardwareModel() {
    static const std::string model = orUnknown(readFirstLine("/sys/class/dmi/id/product_name"));
    return model;
}

const std::string& currentProcessorBrand() {
    static const std::string brand = orUnknown(readCpuInfoField("/proc/cpuinfo", "model name"));
    return brand;
}

const std::string& currentProcessorVendor() {
    static const std::string vendor = orUnknown(readCpuInfoField("/proc/cpuinfo", "vendor_id"));
    return vendor;
}

}  // namespace murmelo
