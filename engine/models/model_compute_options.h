#pragma once

#include <cstddef>
#include <optional>

#include "platform/ml/ml_compute_units.h"

namespace murmelo {

// Where each of the four models is asked to run.
struct ModelComputeOptions {
    ModelComputeOptions(MLComputeUnits melCompute = MLComputeUnits::cpuAndGPU,
                        std::optional<MLComputeUnits> audioEncoderCompute = std::nullopt,
                        MLComputeUnits textDecoderCompute = MLComputeUnits::cpuAndNeuralEngine,
                        MLComputeUnits prefillCompute = MLComputeUnits::cpuOnly)
        : melCompute(melCompute),
          audioEncoderCompute(audioEncoderCompute.value_or(MLComputeUnits::cpuAndNeuralEngine)),
          textDecoderCompute(textDecoderCompute),
          prefillCompute(prefillCompute) {}

    MLComputeUnits melCompute;
    MLComputeUnits audioEncoderCompute;
    MLComputeUnits textDecoderCompute;
    MLComputeUnits prefillCompute;
    // CPU threads one prediction may use; 0 uses every CPU the process may use
    // (its affinity and control-group limits). Lower it to leave cores to other work.
    std::size_t workerThreads = 0;

    friend bool operator==(const ModelComputeOptions&, const ModelComputeOptions&) = default;
};

}  // namespace murmelo
