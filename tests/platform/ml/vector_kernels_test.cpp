#include "platform/ml/vector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/ml/compute_pool.h"
#include "platform/ml/float16.h"
#include "platform/ml/ml_kernels.h"

namespace murmelo::kernels {
namespace {

// Lengths around the vector widths (8 and 16 floats, 32 and 64 per unrolled
// step), a single element, and the cache and frame lengths of the models.
const std::size_t kLengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 224, 1500};

std::vector<float> randomValues(std::size_t n, float low, float high, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(n);
    for (auto& v : values) v = value(random);
    return values;
}

std::vector<std::uint16_t> toHalf(const std::vector<float>& values) {
    std::vector<std::uint16_t> half(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) half[i] = floatToHalf(values[i]);
    return half;
}

TEST(VectorKernelsTest, EveryVersionMatchesPlainLoopsForAnyLength) {
    const auto versions = supportedVectorKernels();
    ASSERT_STREQ(versions.front()->name, "scalar");
    EXPECT_EQ(&vectorKernels(), versions.back());
    for (const VectorKernels* kernels : versions) {
        for (const std::size_t n : kLengths) {
            SCOPED_TRACE(std::string(kernels->name) + " n=" + std::to_string(n));
            const auto half = toHalf(randomValues(n, -2, 2, 1));
            const auto x = randomValues(n, -1, 1, 2);

            double expectedDot = 0, magnitude = 0;
            for (std::size_t i = 0; i < n; ++i) {
                expectedDot += static_cast<double>(halfToFloat(half[i])) * x[i];
                magnitude += std::abs(static_cast<double>(halfToFloat(half[i])) * x[i]);
            }
            EXPECT_NEAR(kernels->dotHalf(half.data(), x.data(), n), expectedDot, 1e-6 * (1 + magnitude));

            // Guard elements after the end must stay untouched.
            std::vector<float> y = randomValues(n + 1, -1, 1, 3);
            const auto before = y;
            kernels->axpyHalf(0.75f, half.data(), y.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(y[i], before[i] + 0.75 * halfToFloat(half[i]), 1e-6) << i;
            EXPECT_EQ(y[n], before[n]);

            // Scores as attention makes them: masked positions far below the rest.
            std::vector<float> scores = randomValues(n + 1, -30, 30, 4);
            for (std::size_t i = 2; i < n; i += 3) scores[i] -= 10000.0f;
            const auto raw = scores;
            kernels->softmax(scores.data(), n);
            double maximum = raw[0], sum = 0;
            for (std::size_t i = 0; i < n; ++i) maximum = std::max(maximum, static_cast<double>(raw[i]));
            for (std::size_t i = 0; i < n; ++i) sum += std::exp(raw[i] - maximum);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(scores[i], std::exp(raw[i] - maximum) / sum, 2e-6 * (1 + std::exp(raw[i] - maximum) / sum)) << i;
            EXPECT_EQ(scores[n], raw[n]);

            std::vector<float> g = randomValues(n + 1, -9, 9, 5);
            const auto input = g;
            kernels->gelu(g.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const double v = input[i];
                ASSERT_NEAR(g[i], 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))), 1e-6 * (1 + std::abs(v))) << v;
            }
            EXPECT_EQ(g[n], input[n]);
        }
    }
}

// The products over several rows of a strided half-float matrix, as attention
// reads its caches: rows around the four-row step, lengths around the vector
// widths, rows further apart than their used length, nothing used at all.
TEST(VectorKernelsTest, RowProductsMatchPlainLoopsForAnyShape) {
    struct Case {
        std::size_t rows, n, lda;
    };
    const Case cases[] = {{1, 1, 1},   {1, 17, 17},  {3, 7, 9},     {4, 16, 16},  {4, 0, 5},     {5, 33, 40},
                          {8, 64, 64}, {9, 65, 448}, {16, 1500, 1500}, {64, 31, 448}, {64, 375, 1500}, {7, 8, 8}};
    for (const VectorKernels* kernels : supportedVectorKernels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kernels->name) + " rows=" + std::to_string(c.rows) + " n=" + std::to_string(c.n) +
                         " lda=" + std::to_string(c.lda));
            const auto a = toHalf(randomValues(c.rows * c.lda, -2, 2, 21));
            const auto x = randomValues(std::max(c.n, c.rows), -1, 1, 22);
            auto element = [&](std::size_t r, std::size_t j) { return static_cast<double>(halfToFloat(a[r * c.lda + j])); };

            std::vector<float> dots = randomValues(c.rows + 1, -1, 1, 23);
            const float guard = dots[c.rows];
            kernels->dotRowsHalf(a.data(), c.rows, c.lda, x.data(), c.n, dots.data());
            for (std::size_t r = 0; r < c.rows; ++r) {
                double expected = 0, magnitude = 0;
                for (std::size_t j = 0; j < c.n; ++j) {
                    expected += element(r, j) * x[j];
                    magnitude += std::abs(element(r, j) * x[j]);
                }
                ASSERT_NEAR(dots[r], expected, 1e-6 * (1 + magnitude)) << r;
            }
            EXPECT_EQ(dots[c.rows], guard);

            std::vector<float> y = randomValues(c.n + 1, -1, 1, 24);
            const auto before = y;
            kernels->axpyRowsHalf(a.data(), c.rows, c.lda, x.data(), c.n, y.data());
            for (std::size_t j = 0; j < c.n; ++j) {
                double expected = before[j], magnitude = std::abs(before[j]);
                for (std::size_t r = 0; r < c.rows; ++r) {
                    expected += x[r] * element(r, j);
                    magnitude += std::abs(x[r] * element(r, j));
                }
                ASSERT_NEAR(y[j], expected, 1e-6 * (1 + magnitude)) << j;
            }
            EXPECT_EQ(y[c.n], before[c.n]);
        }
    }
}

TEST(VectorKernelsTest, HalfWeightProductsMatchPlainLoops) {
    struct Case {
        int rows, in, out;
    };
    // A single input row (the decoder's matrix-vector path) and several rows
    // (the matrix library's path), with sizes off the vector widths, rows longer
    // than a block of work; the last one large enough to be widened by several
    // threads.
    const Case cases[] = {{1, 1, 1},     {1, 37, 5},    {1, 768, 1},  {1, 100, 3001},
                          {1, 40000, 9}, {3, 37, 11},   {70, 65, 33}, {2, 300, 250}};
    for (const Case& c : cases) {
        for (const std::size_t threads : {1u, 0u}) {
            SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.in) + "->" + std::to_string(c.out) +
                         " threads " + std::to_string(threads));
            const ComputePool::ThreadLimit limit(threads);
            const auto weightValues = toHalf(randomValues(static_cast<std::size_t>(c.out) * c.in, -1, 1, 6));
            HalfMatrix weight{weightValues.data(), c.out, c.in, nullptr};
            const auto x = randomValues(static_cast<std::size_t>(c.rows) * c.in, -1, 1, 7);
            const auto bias = randomValues(static_cast<std::size_t>(c.out), -1, 1, 8);
            std::vector<float> y(static_cast<std::size_t>(c.rows) * c.out, 99.0f);
            linear(x.data(), c.rows, weight, bias.data(), y.data());
            for (int r = 0; r < c.rows; ++r)
                for (int o = 0; o < c.out; ++o) {
                    double expected = bias[o];
                    for (int i = 0; i < c.in; ++i)
                        expected += static_cast<double>(halfToFloat(weightValues[static_cast<std::size_t>(o) * c.in + i])) *
                                    x[static_cast<std::size_t>(r) * c.in + i];
                    ASSERT_NEAR(y[static_cast<std::size_t>(r) * c.out + o], expected, 1e-4 * (1 + std::abs(expected))) << r << "," << o;
                }
        }
    }
    // Several products of one input in one pass, one of them without a bias.
    const auto a = toHalf(randomValues(7 * 19, -1, 1, 9)), b = toHalf(randomValues(130 * 19, -1, 1, 10));
    const HalfMatrix wa{a.data(), 7, 19, nullptr}, wb{b.data(), 130, 19, nullptr};
    const auto x = randomValues(19, -1, 1, 11), bias = randomValues(7, -1, 1, 12);
    std::vector<float> ya(7), yb(130);
    matrixVector(x.data(), {{&wa, bias.data(), ya.data()}, {&wb, nullptr, yb.data()}});
    for (int o = 0; o < 130; ++o) {
        double expected = o < 7 ? bias[o] : 0.0, other = 0;
        for (int i = 0; i < 19; ++i) {
            if (o < 7) expected += static_cast<double>(halfToFloat(a[static_cast<std::size_t>(o) * 19 + i])) * x[i];
            other += static_cast<double>(halfToFloat(b[static_cast<std::size_t>(o) * 19 + i])) * x[i];
        }
        if (o < 7) {
            EXPECT_NEAR(ya[o], expected, 1e-5);
        }
        EXPECT_NEAR(yb[o], other, 1e-5);
    }
}

}  // namespace
}  // namespace murmelo::kernels
