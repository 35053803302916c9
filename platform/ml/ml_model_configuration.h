#pragma once

#include "platform/ml/ml_compute_units.h"

namespace murmelo {

// How a model is to be loaded.
struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
};

}  // namespace murmelo
