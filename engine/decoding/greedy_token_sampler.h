#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/decoding/decoding_options.h"
#include "engine/decoding/token_sampling.h"

namespace murmelo {

// At temperature 0 takes the most probable token; above 0 divides the logits by the
// temperature and draws among the `topK` most probable tokens of that distribution, each with
// its own (not renormalised) probability. The log probability answered is the chosen token's
// in the temperature-scaled softmax.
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

    // One draw: the chosen token id and its natural-log probability. Logits whose softmax is
    // not a distribution (all negative infinity, NaN) give the largest logit's id with log
    // probability negative infinity.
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
