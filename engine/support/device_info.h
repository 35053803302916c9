#pragma once

#include <filesystem>
#include <string>

namespace murmelo {

// The machine's model name (DMI product name), read once per process. "Unknown" when the
// system does not expose one.
const std::string& currentHardwareModel();
// The processor's brand string and vendor from /proc/cpuinfo, each read once per process.
const std::string& currentProcessorBrand();
const std::string& currentProcessorVendor();

// The first line of a text file with surrounding white space removed; empty when unreadable.
std::string readFirstLine(const std::filesystem::path& file);
// The value of the first "key : value" line of a /proc/cpuinfo-style file; empty when absent.
std::string readCpuInfoField(const std::filesystem::path& file, const std::string& key);

}  // namespace murmelo
