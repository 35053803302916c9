#include "engine/decoding/greedy_token_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>

#include "platform/ml/ml_kernels.h"
#include "platform/ml/vector_kernels.h"

namespace murmelo {

GreedyTokenSampler::RandomSource systemRandomSource() {
    auto device = std::make_shared<std::random_device>();
    auto mutex = std::make_shared<std::mutex>();
    return [device, mutex]() -> std::uint32_t {
        std::lock_guard lock(*mutex);
        return static_cast<std::uint32_t>((*device)());
    };
}

GreedyTokenSampler::GreedyTokenSampler(float temperature, int eotToken, DecodingOptions decodingOptions,
                                       RandomSource randomSource)
    : temperature(temperature),
      eotToken(eotToken),
      decodingOptions(std::move(decodingOptions)),
      randomSource_(randomSource ? std::move(randomSource) : systemRandomSource()) {}

float GreedyTokenSampler::uniform(float lower, float upper) {
    for (;;) {
        const std::uint32_t bits = randomSource_() >> 8;  // 24 bits
        const float value = lower + (upper - lower) * (static_cast<float>(bits) * 0x1.0p-24f);
        if (value != upper) return value;
    }
}

std::pair<int, float> GreedyTokenSampler::sample(const MLMultiArray& logits) {
    if (temperature == 0.0f && logits.count() > 0) {
        // The likeliest token and its log-softmax, read where the logits lie
        // (when they are contiguous floats, as the decoder gives them): no copy
        // of the vocabulary and one exponential per token, as each step of a
        // decoding samples this way.
        std::vector<float> scratch;
        const float* values = kernels::floatValues(logits, scratch);
        const std::size_t count = logits.count();
        std::size_t largestAt = 0;
        for (std::size_t i = 1; i < count; ++i) {
            if (values[largestAt] < values[i]) largestAt = i;
        }
        const float logSum = kernels::vectorKernels().logSumExp(values, count);
        if (!std::isfinite(values[largestAt]) || !std::isfinite(logSum)) {
            return {static_cast<int>(largestAt), -std::numeric_limits<float>::infinity()};
        }
        return {static_cast<int>(largestAt), values[largestAt] - logSum};
    }
    std::vector<float> scores = logits.toFloatVector();
    const std::size_t count = scores.size();
    if (count == 0) return {eotToken, -std::numeric_limits<float>::infinity()};

    const auto largestAt = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    if (temperature != 0.0f) {
        for (float& s : scores) s /= temperature;
    }

    // Softmax over the whole vocabulary.
    const float maximum = *std::max_element(scores.begin(), scores.end());
    if (!std::isfinite(maximum)) return {largestAt, -std::numeric_limits<float>::infinity()};
    double sum = 0.0;
    for (float& s : scores) {
        s = std::exp(s - maximum);
        sum += s;
    }
    if (!(sum > 0.0) || !std::isfinite(sum)) return {largestAt, -std::numeric_limits<float>::infinity()};
    for (float& s : scores) s = static_cast<float>(s / sum);

    if (temperature == 0.0f) {
        return {largestAt, std::log(scores[static_cast<std::size_t>(largestAt)])};
    }

    const std::size_t k = static_cast<std::size_t>(std::clamp<long long>(decodingOptions.topK, 1, static_cast<long long>(count)));
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                      [&](int a, int b) { return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)]; });
    order.resize(k);

    float total = 0.0f;
    for (int id : order) total += scores[static_cast<std::size_t>(id)];
    const float threshold = uniform(0.0f, total);
    std::size_t chosen = 0;
    float running = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
        running += scores[static_cast<std::size_t>(order[i])];
        if (running > threshold) {
            chosen = i;
            break;
        }
    }
    const int token = order[chosen];
    return {token, std::log(scores[static_cast<std::size_t>(token)])};
}

SamplingResult GreedyTokenSampler::update(const std::vector<int>& tokens, const MLMultiArray& logits,
                                          const std::vector<float>& logProbs) {
    const auto [token, logProb] = sample(logits);
    SamplingResult result{tokens, logProbs, token == eotToken};
    result.tokens.push_back(token);
    result.logProbs.push_back(logProb);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) {
    SamplingResult result{tokens, logProbs, true};
    if (tokens.empty() || tokens.back() != eotToken) {
        result.tokens.push_back(eotToken);
        result.logProbs.push_back(0.0f);
    }
    return result;
}

}  // namespace murmelo
