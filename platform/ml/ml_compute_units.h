#pragma once

#include <string>

namespace murmelo {

// Where a model is asked to run. This runtime always runs on the CPU; the
// setting is kept so that model choices and logs read the same everywhere.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for other raw values.
std::string caseName(MLComputeUnits units);
// "CPU", "GPU", "All", "Neural Engine"; "Unknown" for other raw values.
std::string displayName(MLComputeUnits units);

}  // namespace murmelo
