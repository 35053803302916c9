#pragma once

#include <cstddef>

#include "platform/ml/ml_compute_units.h"

namespace murmelo {

// How a model is to be loaded.
struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    // CPU threads one prediction may use; 0: every CPU the process may use.
    std::size_t maximumThreads = 0;
    // true: the weights are read in while loading, so the first prediction finds them in memory.
    // false: they are read when first used; a load that only checks a model folder then touches
    // little more than the weights' headers.
    bool preloadWeights = true;
};

}  // namespace murmelo
