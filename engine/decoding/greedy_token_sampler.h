#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/decoding/decoding_options.h"
#include "engine/decoding/token_sampling.h"

namespace murmelo {

// At temperature 0 takes the most probable token; above 0 divides the logits by the
// temperature and draws among the `topK` most probable tokens of that distribution, each with
// its own (not renormalised) probability.
//
// The temperature shapes only the draw. The log probability a sequence records for a token
// (`update`) is the token's in the plain log-softmax of the logits, so a window's average log
// probability, on which the fallback and no-speech rules decide, means the same at every
// temperature.
//
// Draws come from `randomSource`, a generator of uniformly distributed 32-bit words (the
// system's random device unless one is given, so tests can seed their own).
class GreedyTokenSampler : public TokenSampling {
public:
    using RandomSource = std::function<std::uint32_t()>;

    GreedyTokenSampler(float temperature, int eotToken, DecodingOptions decodingOptions, RandomSource randomSource = {});

    SamplingResult update(const std::vector<int>& tokens, const MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) override;

    struct Draw {
        int token = 0;
        float sampledLogProb = 0.0f;  // in the temperature-scaled softmax the draw used
        float logProb = 0.0f;         // in the untempered log-softmax of the logits
    };

    // One draw. Logits whose softmax is not a distribution (all negative infinity, NaN) give
    // the largest logit's id with both log probabilities negative infinity.
    Draw draw(const MLMultiArray& logits);
    // The chosen token id and its log probability in the temperature-scaled softmax.
    std::pair<int, float> sample(const MLMultiArray& logits);

    // A uniform draw in [lower, upper) from 24 random bits, drawn again when it lands on `upper`.
    float uniform(float lower, float upper);

    float temperature = 0.0f;
    int eotToken = 0;
    DecodingOptions decodingOptions;

private:
    RandomSource randomSource_;
};

// Words from the operating system's random device.
GreedyTokenSampler::RandomSource systemRandomSource();

}  // namespace murmelo
