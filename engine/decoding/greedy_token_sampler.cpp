/*
 * Picks the next token from a row of logits and extends the token sequence with it. Both sample
 * and update go through draw, but they report different probabilities: sample the one in the
 * distribution drawn from, update the untempered one. The random source is consulted only at a
 * temperature other than zero, so decoding at zero is repeatable. A caller runs update once per
 * step and finalize at the end, passing the growing lists in and taking new ones back.
 */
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
    // The device and the mutex cannot be copied, but std::function needs a copyable callable, so
    // both are held by shared pointers. Copies of the source share one device, and the mutex lets
    // them be called from several threads.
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
        // A float holds 24 significant bits, so the integer converts exactly. The word 0x80000000
        // becomes 8388608, and times 2^-24 that is 0.5.
        const std::uint32_t bits = randomSource_() >> 8;  // 24 bits
        const float value = lower + (upper - lower) * (static_cast<float>(bits) * 0x1.0p-24f);
        if (value != upper) return value;
    }
}

GreedyTokenSampler::Draw GreedyTokenSampler::draw(const MLMultiArray& logits) {
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    if (temperature == 0.0f && logits.count() > 0) {
        // The likeliest token and its log-softmax, read where the logits lie
        // (when they are contiguous floats, as the decoder gives them): no copy
        // of the vocabulary and one exponential per token, as each step of a
        // decoding samples this way. Untempered, the draw's log-probability is
        // also the one a sequence records.
        std::vector<float> scratch;
        const float* values = kernels::floatValues(logits, scratch);
        const std::size_t count = logits.count();
        std::size_t largestAt = 0;
        for (std::size_t i = 1; i < count; ++i) {
            // The strict comparison keeps the lowest id among equal logits.
            if (values[largestAt] < values[i]) largestAt = i;
        }
        const float logSum = kernels::vectorKernels().logSumExp(values, count);
        if (!std::isfinite(values[largestAt]) || !std::isfinite(logSum)) {
            return {static_cast<int>(largestAt), negativeInfinity, negativeInfinity};
        }
        const float logProb = values[largestAt] - logSum;
        return {static_cast<int>(largestAt), logProb, logProb};
    }
    std::vector<float> scores = logits.toFloatVector();
    const std::size_t count = scores.size();
    // Answering the end token for empty logits makes update report the sequence as completed.
    if (count == 0) return {eotToken, negativeInfinity, negativeInfinity};

    const auto largestAt = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    const float largest = scores[static_cast<std::size_t>(largestAt)];
    if (!std::isfinite(largest)) return {largestAt, negativeInfinity, negativeInfinity};

    // log of the untempered softmax's denominator, needed only when the draw's own softmax is
    // a tempered one.
    const bool tempered = temperature != 0.0f;
    // Must be computed before the scores are divided in place. Subtracting the largest logit keeps
    // each exponential at 1 or below, so none overflows: logits 100 and 99 give a sum of 1.368 and
    // a log sum of about 100.313.
    double rawLogSum = 0.0;
    if (tempered) {
        double rawSum = 0.0;
        for (float s : scores) rawSum += std::exp(static_cast<double>(s) - largest);
        rawLogSum = static_cast<double>(largest) + std::log(rawSum);
        for (float& s : scores) s /= temperature;
    }

    // Softmax over the whole vocabulary.
    const float maximum = *std::max_element(scores.begin(), scores.end());
    // Dividing by a very small temperature can push a finite logit to infinity, so the maximum is
    // checked again.
    if (!std::isfinite(maximum)) return {largestAt, negativeInfinity, negativeInfinity};
    double sum = 0.0;
    for (float& s : scores) {
        s = std::exp(s - maximum);
        sum += s;
    }
    if (!(sum > 0.0) || !std::isfinite(sum)) return {largestAt, negativeInfinity, negativeInfinity};
    for (float& s : scores) s = static_cast<float>(s / sum);

    if (!tempered) {
        const float logProb = std::log(scores[static_cast<std::size_t>(largestAt)]);
        return {largestAt, logProb, logProb};
    }

    // Keeps the count within the vocabulary for the partial sort: a topK of 0 or less acts as 1,
    // one above the vocabulary size as that size.
    const std::size_t k = static_cast<std::size_t>(std::clamp<long long>(decodingOptions.topK, 1, static_cast<long long>(count)));
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                      [&](int a, int b) { return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)]; });
    order.resize(k);

    float total = 0.0f;
    for (int id : order) total += scores[static_cast<std::size_t>(id)];
    // The threshold is scaled to the kept mass instead of the probabilities being renormalised.
    // With kept probabilities 0.5 and 0.3 the total is 0.8; a threshold of 0.6 passes over the
    // first and picks the second.
    const float threshold = uniform(0.0f, total);
    std::size_t chosen = 0;
    float running = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
        // Adds in the same order as the total above, so the last running sum reaches that total,
        // which lies above the threshold.
        running += scores[static_cast<std::size_t>(order[i])];
        if (running > threshold) {
            chosen = i;
            break;
        }
    }
    const int token = order[chosen];
    const auto at = static_cast<std::size_t>(token);
    // The scores now hold tempered probabilities, so the raw logit is read again from the array.
    return {token, std::log(scores[at]), static_cast<float>(logits.number(at) - rawLogSum)};
}

std::pair<int, float> GreedyTokenSampler::sample(const MLMultiArray& logits) {
    const Draw chosen = draw(logits);
    return {chosen.token, chosen.sampledLogProb};
}

SamplingResult GreedyTokenSampler::update(const std::vector<int>& tokens, const MLMultiArray& logits,
                                          const std::vector<float>& logProbs) {
    const Draw chosen = draw(logits);
    SamplingResult result{tokens, logProbs, chosen.token == eotToken};
    result.tokens.push_back(chosen.token);
    result.logProbs.push_back(chosen.logProb);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) {
    SamplingResult result{tokens, logProbs, true};
    // An end token already in place is not doubled. The added one gets log probability 0, that is
    // probability 1, and so leaves the sum unchanged.
    if (tokens.empty() || tokens.back() != eotToken) {
        result.tokens.push_back(eotToken);
        result.logProbs.push_back(0.0f);
    }
    return result;
}

}  // namespace murmelo
