#pragma once

namespace murmelo::ConcurrencyUtilities {

// The number of processors currently online, read anew on every call.
int activeProcessorCount();

}  // namespace murmelo::ConcurrencyUtilities
