/*
 * Maps a compute-unit setting to text through two independent switches: one returns the
 * enumerator's spelling, the other a shorter label, so cpuAndGPU reads "GPU".
 */
#include "platform/ml/ml_compute_units.h"

namespace murmelo {

std::string caseName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    // Reached only for a value cast from an integer outside 0 to 3.
    return "unknown";
}

std::string displayName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "CPU";
    case MLComputeUnits::cpuAndGPU:
        return "GPU";
    case MLComputeUnits::all:
        return "All";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "Neural Engine";
    }
    return "Unknown";
}

}  // namespace murmelo
