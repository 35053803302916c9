#pragma once

namespace murmelo {

// Options of one prediction. The CPU runtime needs none; the type keeps call sites uniform.
struct MLPredictionOptions {};

}  // namespace murmelo
