#include "platform/ml/vector_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stop_token>

#include "platform/ml/compute_pool.h"
#include "platform/ml/float16.h"
#include "platform/ml/ml_kernels.h"
#include "tests/platform/ml/random_values.h"

namespace murmelo::kernels {
namespace {

// Lengths around the vector widths (8 and 16 floats, 32 and 64 per unrolled
// step), a single element, and the cache and frame lengths of the models.
const std::size_t kLengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 224, 1500};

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

            // Logits as the decoding loop filters them: forbidden tokens at minus infinity.
            std::vector<float> logits = randomValues(n, -20, 20, 6);
            for (std::size_t i = 1; i < n; i += 4) logits[i] = -std::numeric_limits<float>::infinity();
            double top = -std::numeric_limits<double>::infinity(), total = 0;
            for (const float l : logits) top = std::max(top, static_cast<double>(l));
            for (const float l : logits) total += std::exp(l - top);
            const auto kept = logits;
            EXPECT_NEAR(kernels->logSumExp(logits.data(), n), top + std::log(total), 1e-5 * (1 + std::abs(top)));
            EXPECT_EQ(logits, kept) << "read only";
            std::vector<float> forbidden(n, -std::numeric_limits<float>::infinity());
            EXPECT_EQ(kernels->logSumExp(forbidden.data(), n), -std::numeric_limits<float>::infinity());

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

TEST(VectorKernelsTest, StackedProductsStoreAddOrApplyGeluLikePlainLoops) {
    // Three weight matrices side by side in the output, the middle one without
    // a bias; output widths off the vector widths. One row, a few rows, and
    // enough rows for several blocks over the worker pool; with many threads
    // the last count goes in tiles of rows and output slices that cut across
    // the matrices.
    const int in = 37;
    const int outs[] = {5, 17, 33};
    std::vector<std::vector<std::uint16_t>> weightValues;
    std::vector<std::vector<float>> biases;
    std::vector<HalfMatrix> weights;
    for (int p = 0; p < 3; ++p) {
        weightValues.push_back(toHalf(randomValues(static_cast<std::size_t>(outs[p]) * in, -1, 1, 20 + p)));
        biases.push_back(randomValues(static_cast<std::size_t>(outs[p]), -1, 1, 30 + p));
    }
    for (int p = 0; p < 3; ++p) weights.push_back(HalfMatrix{weightValues[p].data(), outs[p], in, nullptr});
    const int width = 5 + 17 + 33;
    struct Mode {
        LinearResult result;
        const char* name;
    };
    const Mode modes[] = {{LinearResult::store, "store"}, {LinearResult::addTo, "addTo"}, {LinearResult::storeGelu, "gelu"}};
    for (const int rows : {1, 3, 200, 300}) {
        for (const Mode& mode : modes) {
            for (const std::size_t threads : {1u, 3u, 5u, 0u}) {
                SCOPED_TRACE(std::string(mode.name) + " rows " + std::to_string(rows) + " threads " + std::to_string(threads));
                const ComputePool::ThreadLimit limit(threads);
                const auto x = randomValues(static_cast<std::size_t>(rows) * in, -1, 1, 40);
                const auto before = randomValues(static_cast<std::size_t>(rows) * width, -1, 1, 41);
                std::vector<float> y = before;
                linear(x.data(), rows, {{&weights[0], biases[0].data()}, {&weights[1], nullptr}, {&weights[2], biases[2].data()}},
                       y.data(), mode.result);
                for (int r = 0; r < rows; ++r) {
                    int column = 0;
                    for (int p = 0; p < 3; ++p) {
                        for (int o = 0; o < outs[p]; ++o, ++column) {
                            double sum = p == 1 ? 0.0 : biases[p][o];
                            for (int i = 0; i < in; ++i)
                                sum += static_cast<double>(halfToFloat(weightValues[p][static_cast<std::size_t>(o) * in + i])) *
                                       x[static_cast<std::size_t>(r) * in + i];
                            const std::size_t at = static_cast<std::size_t>(r) * width + column;
                            double expected = sum;
                            if (mode.result == LinearResult::addTo) expected += before[at];
                            if (mode.result == LinearResult::storeGelu) expected = 0.5 * sum * (1 + std::erf(sum / std::sqrt(2.0)));
                            ASSERT_NEAR(y[at], expected, 1e-4 * (1 + std::abs(expected))) << r << "," << column;
                        }
                    }
                }
            }
        }
    }
}

TEST(VectorKernelsTest, ProductsOverASliceOfTheInputsMatchPlainLoops) {
    // Two matrices stacked in the output, each taking only columns 13 ..< 42
    // of its 50 inputs (half of a hidden layer, say); rows for the blocks of a
    // few threads and for tiles of many.
    const int in = 50, first = 13, columns = 29;
    const int outs[] = {19, 24};
    std::vector<std::vector<std::uint16_t>> weightValues;
    std::vector<HalfMatrix> weights;
    for (int p = 0; p < 2; ++p) weightValues.push_back(toHalf(randomValues(static_cast<std::size_t>(outs[p]) * in, -1, 1, 60 + p)));
    for (int p = 0; p < 2; ++p) weights.push_back(HalfMatrix{weightValues[p].data(), outs[p], in, nullptr});
    const auto bias = randomValues(static_cast<std::size_t>(outs[0]), -1, 1, 62);
    const int width = outs[0] + outs[1];
    for (const int rows : {3, 300}) {
        for (const std::size_t threads : {1u, 2u, 0u}) {
            SCOPED_TRACE("rows " + std::to_string(rows) + " threads " + std::to_string(threads));
            const ComputePool::ThreadLimit limit(threads);
            const auto x = randomValues(static_cast<std::size_t>(rows) * columns, -1, 1, 63);
            const auto before = randomValues(static_cast<std::size_t>(rows) * width, -1, 1, 64);
            std::vector<float> y = before;
            linear(x.data(), rows, {{&weights[0], bias.data(), first, columns}, {&weights[1], nullptr, first, columns}}, y.data(),
                   LinearResult::addTo);
            for (int r = 0; r < rows; ++r) {
                for (int column = 0; column < width; ++column) {
                    const int p = column < outs[0] ? 0 : 1;
                    const int o = p == 0 ? column : column - outs[0];
                    double sum = p == 0 ? bias[static_cast<std::size_t>(o)] : 0.0;
                    for (int i = 0; i < columns; ++i)
                        sum += static_cast<double>(halfToFloat(weightValues[p][static_cast<std::size_t>(o) * in + first + i])) *
                               x[static_cast<std::size_t>(r) * columns + i];
                    const double expected = sum + before[static_cast<std::size_t>(r) * width + column];
                    ASSERT_NEAR(y[static_cast<std::size_t>(r) * width + column], expected, 1e-4 * (1 + std::abs(expected)))
                        << r << "," << column;
                }
            }
        }
    }
}

TEST(VectorKernelsTest, ChannelProductsStoreHalfFloatRowsLikePlainLoops) {
    // Products of weights with an input of one row per channel, as the
    // decoder makes its cross-attention keys and values from the encoder
    // output: row counts off the library's 16 and the kernels' tiles of 12
    // and 4, more than one block of rows, columns off the vector widths and
    // the kernels' tiles of 32 and over several spans (1500: the encoder's
    // frames), with and without a bias, on one, two and every thread, with
    // every version's kernel (or the matrix library where a version has none);
    // and asked to stop, none of them.
    struct Case {
        int in, n;
        std::vector<int> outs;
    };
    const Case cases[] = {{3, 1, {1}}, {37, 17, {5, 37}}, {19, 385, {130, 16}}, {64, 1500, {200, 37, 48}}, {5, 47, {97, 3}}};
    for (const VectorKernels* version : supportedVectorKernels()) {
        for (const Case& c : cases) {
            for (const std::size_t threads : {1u, 2u, 0u}) {
                SCOPED_TRACE(std::string(version->name) + " " + std::to_string(c.in) + "x" + std::to_string(c.n) + " threads " +
                             std::to_string(threads));
                const ComputePool::ThreadLimit limit(threads);
                const auto x = randomValues(static_cast<std::size_t>(c.in) * c.n, -1, 1, 70);
                std::vector<std::vector<std::uint16_t>> weightValues;
                std::vector<HalfMatrix> weights;
                std::vector<std::vector<float>> biases;
                for (std::size_t p = 0; p < c.outs.size(); ++p) {
                    weightValues.push_back(toHalf(randomValues(static_cast<std::size_t>(c.outs[p]) * c.in, -1, 1, 71 + p)));
                    biases.push_back(randomValues(static_cast<std::size_t>(c.outs[p]), -1, 1, 81 + p));
                }
                // Each product's rows in one buffer, a guard element after each.
                std::vector<std::size_t> offsets;
                std::size_t total = 0;
                for (const int out : c.outs) {
                    offsets.push_back(total);
                    total += static_cast<std::size_t>(out) * c.n + 1;
                }
                constexpr std::uint16_t kGuard = 0x7bff;
                std::vector<std::uint16_t> y(total, kGuard);
                std::vector<HalfChannelProduct> products;
                for (std::size_t p = 0; p < c.outs.size(); ++p) {
                    weights.push_back(HalfMatrix{weightValues[p].data(), c.outs[p], c.in, nullptr});
                }
                for (std::size_t p = 0; p < c.outs.size(); ++p) {
                    products.push_back({&weights[p], p % 2 == 0 ? nullptr : biases[p].data(), y.data() + offsets[p]});
                }
                channelProducts(x.data(), c.n, products, *version);
                for (std::size_t p = 0; p < c.outs.size(); ++p) {
                    for (int o = 0; o < c.outs[p]; ++o) {
                        for (int f = 0; f < c.n; ++f) {
                            double expected = p % 2 == 0 ? 0.0 : biases[p][static_cast<std::size_t>(o)];
                            for (int i = 0; i < c.in; ++i)
                                expected += static_cast<double>(halfToFloat(weightValues[p][static_cast<std::size_t>(o) * c.in + i])) *
                                            x[static_cast<std::size_t>(i) * c.n + f];
                            const float got = halfToFloat(y[offsets[p] + static_cast<std::size_t>(o) * c.n + f]);
                            ASSERT_NEAR(got, expected, 1e-3 * (1 + std::abs(expected))) << p << ": " << o << "," << f;
                        }
                    }
                    EXPECT_EQ(y[offsets[p] + static_cast<std::size_t>(c.outs[p]) * c.n], kGuard) << p;
                }
                // Asked to stop before it begins, the call leaves every block out.
                std::stop_source stop;
                stop.request_stop();
                std::fill(y.begin(), y.end(), kGuard);
                channelProducts(x.data(), c.n, products, *version, stop.get_token());
                EXPECT_EQ(std::count(y.begin(), y.end(), kGuard), static_cast<std::ptrdiff_t>(y.size()))
                    << "blocks ran after the stop";
            }
        }
    }
}

TEST(VectorKernelsTest, LayerNormOfRowsMatchesPlainLoops) {
    // Widths off the vector widths, a single row, and row counts that leave a
    // short last block for the worker pool.
    struct Case {
        int rows, width;
    };
    const Case cases[] = {{1, 1}, {1, 17}, {3, 33}, {97, 65}, {1500, 384}, {1501, 100}};
    for (const Case& c : cases) {
        for (const std::size_t threads : {1u, 3u, 0u}) {
            SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.width) + " threads " + std::to_string(threads));
            const ComputePool::ThreadLimit limit(threads);
            const std::size_t w = static_cast<std::size_t>(c.width);
            // An offset far from zero, where a careless variance loses precision.
            const auto x = randomValues(static_cast<std::size_t>(c.rows) * w, 99, 101, 50);
            const auto gamma = randomValues(w, -2, 2, 51), beta = randomValues(w, -1, 1, 52);
            std::vector<float> y(x.size(), 99.0f);
            layerNorm(x.data(), c.rows, c.width, gamma.data(), beta.data(), y.data());
            for (int r = 0; r < c.rows; ++r) {
                const float* in = x.data() + static_cast<std::size_t>(r) * w;
                double mean = 0, variance = 0;
                for (std::size_t i = 0; i < w; ++i) mean += in[i];
                mean /= c.width;
                for (std::size_t i = 0; i < w; ++i) variance += (in[i] - mean) * (in[i] - mean);
                variance /= c.width;
                for (std::size_t i = 0; i < w; ++i) {
                    const double expected = (in[i] - mean) / std::sqrt(variance + 1e-5) * gamma[i] + beta[i];
                    ASSERT_NEAR(y[static_cast<std::size_t>(r) * w + i], expected, 1e-3 * (1 + std::abs(expected))) << r << "," << i;
                }
            }
        }
    }
}

TEST(VectorKernelsTest, ProductTilesCoverEveryOutputOnceInEvenShares) {
    struct Case {
        int rows, out, threads;
    };
    // The encoders' products at the usual thread counts, outputs off the
    // kernel's 16 columns, fewer outputs or rows than tiles wanted.
    const Case cases[] = {{1500, 2304, 8}, {1500, 768, 8}, {1500, 3072, 8}, {1500, 384, 8}, {1500, 512, 8}, {1500, 1280, 8}, {1500, 1536, 4},
                          {1500, 768, 3},  {1500, 768, 5}, {1500, 768, 7},  {300, 55, 8},   {257, 1, 8},
                          {3, 7, 16},      {1, 1, 1},      {3000, 768, 6},  {1499, 2305, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.out) + " threads " + std::to_string(c.threads));
        const ProductTiles tiles = productTiles(c.rows, c.out, c.threads);
        ASSERT_GT(tiles.rows, 0);
        ASSERT_GT(tiles.columns, 0);
        // Row blocks and output slices tile the product exactly, none empty.
        EXPECT_GE(tiles.rows * tiles.rowBlocks, c.rows);
        EXPECT_LT(tiles.rows * (tiles.rowBlocks - 1), c.rows);
        EXPECT_GE(tiles.columns * tiles.columnTiles, c.out);
        EXPECT_LT(tiles.columns * (tiles.columnTiles - 1), c.out);
        // Whole kernel widths unless one slice holds all outputs.
        if (tiles.columnTiles > 1) {
            EXPECT_EQ(tiles.columns % 16, 0);
        }
        // With outputs of a model's widths, every thread gets the same number
        // of tiles, and more than one.
        if (c.out % 64 == 0 && c.out >= 16 * 3 * c.threads && c.rows >= 4) {
            EXPECT_EQ(tiles.rowBlocks * tiles.columnTiles % c.threads, 0) << tiles.rowBlocks << "x" << tiles.columnTiles;
            EXPECT_GE(tiles.rowBlocks * tiles.columnTiles, 2 * c.threads);
        }
    }
}

TEST(VectorKernelsTest, AttentionOfEveryVersionMatchesPlainLoops) {
    struct Case {
        int tq, tk, width, heads;
        bool sharedRows;  // q, k and v side by side in the rows of one array
    };
    // A single query and key; row and key counts off the kernels' tiles
    // (32 queries, 12 keys) and past a block of 128 queries; head widths off
    // the vector width; the encoder's full 1500 frames.
    const Case cases[] = {{1, 1, 64, 1, false}, {33, 13, 36, 1, true},  {130, 25, 24, 2, true},
                          {7, 100, 12, 3, false}, {40, 1500, 64, 2, true}};
    for (const VectorKernels* version : supportedVectorKernels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(version->name) + " tq=" + std::to_string(c.tq) + " tk=" + std::to_string(c.tk) +
                         " width=" + std::to_string(c.width) + " heads=" + std::to_string(c.heads));
            const int stride = c.sharedRows ? 3 * c.width : c.width;
            const int rows = std::max(c.tq, c.tk);
            // Scores of a few units, so that the softmax weighs keys very differently.
            const auto qValues = randomValues(static_cast<std::size_t>(rows) * stride, -3, 3, 50);
            const auto kValues = randomValues(static_cast<std::size_t>(rows) * stride, -3, 3, 51);
            const auto vValues = randomValues(static_cast<std::size_t>(rows) * stride, -3, 3, 52);
            const float* q = qValues.data();
            const float* k = c.sharedRows ? qValues.data() + c.width : kValues.data();
            const float* v = c.sharedRows ? qValues.data() + 2 * c.width : vValues.data();
            std::vector<float> out(static_cast<std::size_t>(c.tq) * c.width + 1, 99.0f);
            // Keys and values split into heads in two pieces of rows, as a
            // model working through its rows in chunks stores them.
            std::vector<float> keys(static_cast<std::size_t>(c.tk) * c.width), values(keys.size());
            const int firstPiece = c.tk / 2;
            for (const auto& [first, count] : {std::pair{0, firstPiece}, std::pair{firstPiece, c.tk - firstPiece}}) {
                const std::size_t offset = static_cast<std::size_t>(first) * stride;
                splitHeads(k + offset, count, stride, c.width, c.heads, keys.data(), c.tk, first);
                splitHeads(v + offset, count, stride, c.width, c.heads, values.data(), c.tk, first);
            }
            attention(q, c.tq, stride, keys.data(), values.data(), c.tk, c.width, c.heads, out.data(), c.width, *version);

            const int headWidth = c.width / c.heads;
            const double scale = 1.0 / std::sqrt(static_cast<double>(headWidth));
            auto at = [&](const float* base, int row, int column) { return static_cast<double>(base[static_cast<std::size_t>(row) * stride + column]); };
            for (int h = 0; h < c.heads; ++h) {
                for (int r = 0; r < c.tq; ++r) {
                    std::vector<double> weights(static_cast<std::size_t>(c.tk));
                    double maximum = -1e300, sum = 0;
                    for (int j = 0; j < c.tk; ++j) {
                        double dot = 0;
                        for (int d = h * headWidth; d < (h + 1) * headWidth; ++d) dot += at(q, r, d) * at(k, j, d);
                        weights[j] = scale * dot;
                        maximum = std::max(maximum, weights[j]);
                    }
                    for (double& w : weights) sum += (w = std::exp(w - maximum));
                    for (int d = h * headWidth; d < (h + 1) * headWidth; ++d) {
                        double expected = 0;
                        for (int j = 0; j < c.tk; ++j) expected += weights[j] / sum * at(v, j, d);
                        ASSERT_NEAR(out[static_cast<std::size_t>(r) * c.width + d], expected, 1e-4) << "row " << r << " column " << d;
                    }
                }
            }
            EXPECT_EQ(out.back(), 99.0f) << "nothing written past the output";
        }
    }
}

}  // namespace
}  // namespace murmelo::kernels
