#pragma once

#include <functional>
#include <stop_token>

namespace murmelo {

// Options of one prediction.
struct MLPredictionOptions {
    // Asked before the prediction and between the stages of a long one (the
    // audio encoder's convolutions and the parts of each of its layers): once
    // a stop is requested, the prediction ends at the next of these points with
    // MLPredictionStopped, so a window's encoding never outlasts a quit by more
    // than one stage.
    std::stop_token stop;
    // Called on the predicting thread as each such stage begins, before the
    // stop is asked; for progress reports and for tests that need to act at a
    // known point of a prediction.
    std::function<void()> stageBegins;
};

}  // namespace murmelo
