#pragma once

#include <functional>
#include <stop_token>

namespace murmelo {

// Options of one prediction.
struct MLPredictionOptions {
    // Asked before the prediction and between the stages of a long one (the
    // audio encoder's convolutions and the parts of each of its layers, the
    // text decoder's cross-attention context before each pass over a few
    // layers and between the pass's blocks of work, the decoder step before
    // each layer, the mel front end between its blocks of frames): once a
    // stop is requested, the prediction ends at the next of these points with
    // MLPredictionStopped, so a window's encoding or decoding never outlasts a
    // quit by more than a fraction of one stage.
    std::stop_token stop;
    // Called as each such stage begins, before the stop is asked; for progress
    // reports and for tests that need to act at a known point of a prediction.
    // Stages follow one another (never two calls at once): the encoder's and
    // the decoder's context stages begin on the predicting thread, the
    // decoder step's later layers on whichever thread of the step finished
    // the layer before. The mel front end's blocks run at once and report no
    // stages.
    std::function<void()> stageBegins;
};

}  // namespace murmelo
