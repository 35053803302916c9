#pragma once

#include <string>

namespace murmelo {

// Life-cycle states of a set of models.
enum class ModelState { unloading, unloaded, loading, loaded, prewarming, prewarmed, downloading, downloaded };

// "Unloading", "Unloaded", "Loading", "Loaded", "Specializing", "Specialized", "Downloading", "Downloaded".
std::string description(ModelState state);
// True while moving between states: unloading, loading, prewarming, downloading.
bool isTransitioning(ModelState state);

}  // namespace murmelo
