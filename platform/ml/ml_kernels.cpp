#include "platform/ml/ml_kernels.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>

#include <cblas.h>

#include "platform/ml/float16.h"

namespace murmelo::kernels {

namespace {
std::atomic<double> flops{0.0};

bool isContiguous(const MLMultiArray& array) {
    std::size_t expected = 1;
    for (std::size_t k = array.shape().size(); k-- > 0;) {
        if (array.shape()[k] > 1 && static_cast<std::size_t>(array.strides()[k]) != expected) return false;
        expected *= static_cast<std::size_t>(array.shape()[k]);
    }
    return true;
}
}  // namespace

double flopCount() { return flops.load(std::memory_order_relaxed); }

void addFlops(double amount) {
    double current = flops.load(std::memory_order_relaxed);
    while (!flops.compare_exchange_weak(current, current + amount, std::memory_order_relaxed)) {
    }
}

constexpr long long kParallelThreshold = 1LL << 17;

void gemv(const float* a, int m, int n, int lda, const float* x, float alpha, float* y) {
#pragma omp parallel for schedule(static) if (static_cast<long long>(m) * n > kParallelThreshold)
    for (int i = 0; i < m; ++i) {
        const float* row = a + static_cast<std::size_t>(i) * lda;
        float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
        for (int j = 0; j < n; ++j) sum += row[j] * x[j];
        y[i] = alpha * sum;
    }
}

void gemvTransposed(const float* a, int m, int n, int lda, const float* x, float alpha, float* y) {
    constexpr int block = 256;
    const int blocks = (n + block - 1) / block;
#pragma omp parallel for schedule(static) if (static_cast<long long>(m) * n > kParallelThreshold && blocks > 1)
    for (int b = 0; b < blocks; ++b) {
        const int begin = b * block;
        const int end = std::min(n, begin + block);
        float* out = y + begin;
        for (int j = 0; j < end - begin; ++j) out[j] = 0.0f;
        for (int i = 0; i < m; ++i) {
            const float* row = a + static_cast<std::size_t>(i) * lda + begin;
            const float factor = alpha * x[i];
#pragma omp simd
            for (int j = 0; j < end - begin; ++j) out[j] += factor * row[j];
        }
    }
}

void linear(const float* x, int rows, int in, const float* weight, const float* bias, int out, float* y) {
    if (rows == 1) {
        gemv(weight, out, in, in, x, 1.0f, y);
    } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, weight, in, 0.0f, y, out);
    }
    addFlops(2.0 * rows * in * out);
    if (bias) {
#pragma omp parallel for if (rows > 64)
        for (int r = 0; r < rows; ++r) {
            float* row = y + static_cast<std::size_t>(r) * out;
            for (int o = 0; o < out; ++o) row[o] += bias[o];
        }
    }
}

void layerNorm(const float* x, int rows, int width, const float* gamma, const float* beta, float* y) {
#pragma omp parallel for if (rows > 64)
    for (int r = 0; r < rows; ++r) {
        const float* in = x + static_cast<std::size_t>(r) * width;
        float* out = y + static_cast<std::size_t>(r) * width;
        double mean = 0;
        for (int i = 0; i < width; ++i) mean += in[i];
        mean /= width;
        double variance = 0;
        for (int i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
        variance /= width;
        const float scale = static_cast<float>(1.0 / std::sqrt(variance + 1e-5));
        const float m = static_cast<float>(mean);
        for (int i = 0; i < width; ++i) out[i] = (in[i] - m) * scale * gamma[i] + beta[i];
    }
}

void gelu(float* x, std::size_t count) {
    const long long n = static_cast<long long>(count);
#pragma omp parallel for if (n > 65536)
    for (long long i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752f));
    }
}

void softmaxRows(float* x, int rows, int width) {
#pragma omp parallel for if (rows > 16)
    for (int r = 0; r < rows; ++r) {
        float* row = x + static_cast<std::size_t>(r) * width;
        float maximum = row[0];
        for (int i = 1; i < width; ++i) maximum = std::max(maximum, row[i]);
        float sum = 0;
        for (int i = 0; i < width; ++i) {
            row[i] = std::exp(row[i] - maximum);
            sum += row[i];
        }
        const float inverse = 1.0f / sum;
        for (int i = 0; i < width; ++i) row[i] *= inverse;
    }
}

void attention(const float* q, int tq, const float* k, const float* v, int tk, int width, int heads, float* out) {
    const int headWidth = width / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    std::vector<float> scores(static_cast<std::size_t>(tq) * tk);
    for (int h = 0; h < heads; ++h) {
        const int column = h * headWidth;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, tq, tk, headWidth, scale, q + column, width, k + column,
                    width, 0.0f, scores.data(), tk);
        softmaxRows(scores.data(), tq, tk);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, tq, headWidth, tk, 1.0f, scores.data(), tk, v + column,
                    width, 0.0f, out + column, width);
    }
    addFlops(4.0 * tq * tk * width);
}

std::vector<float> readFloats(const MLMultiArray& array) {
    if (!isContiguous(array)) return array.toFloatVector();
    std::vector<float> values(array.count());
    switch (array.dataType()) {
    case MLMultiArrayDataType::Float16:
        halfToFloat(array.data<std::uint16_t>(), values.data(), values.size());
        break;
    case MLMultiArrayDataType::Float32:
        std::memcpy(values.data(), array.data<float>(), values.size() * sizeof(float));
        break;
    default:
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.number(i));
        break;
    }
    return values;
}

MLMultiArray makeArray(const std::vector<int>& shape, MLMultiArrayDataType type, const std::vector<float>& values) {
    MLMultiArray array(shape, type);
    switch (type) {
    case MLMultiArrayDataType::Float16:
        floatToHalf(values.data(), array.data<std::uint16_t>(), std::min(values.size(), array.count()));
        break;
    case MLMultiArrayDataType::Float32:
        std::memcpy(array.data<float>(), values.data(), std::min(values.size(), array.count()) * sizeof(float));
        break;
    default:
        for (std::size_t i = 0; i < std::min(values.size(), array.count()); ++i) array.setNumber(i, values[i]);
        break;
    }
    return array;
}

}  // namespace murmelo::kernels
