#pragma once

#include <cstddef>
#include <vector>

#include "platform/ml/ml_multi_array.h"

// Numeric building blocks of the CPU runtime. Matrices are row-major floats;
// weights follow the usual [out, in] layout of linear layers.
namespace murmelo::kernels {

// y[rows, out] = x[rows, in] * W[out, in]^T + bias (bias may be null). OpenBLAS.
void linear(const float* x, int rows, int in, const float* weight, const float* bias, int out, float* y);
// y[m] = alpha * A[m, n] x[n], rows of A `lda` apart. Row-parallel on large
// problems; small ones stay on the calling thread (thread hand-offs would cost
// more than the work).
void gemv(const float* a, int m, int n, int lda, const float* x, float alpha, float* y);
// y[n] = alpha * A[m, n]^T x[m].
void gemvTransposed(const float* a, int m, int n, int lda, const float* x, float alpha, float* y);
// In place over rows of `width`: (x - mean) / sqrt(var + 1e-5) * gamma + beta.
void layerNorm(const float* x, int rows, int width, const float* gamma, const float* beta, float* y);
// In place, the exact (erf) form.
void gelu(float* x, std::size_t count);
// In place softmax of each row.
void softmaxRows(float* x, int rows, int width);

// Multi-head attention without a mask: q[tq, d], k[tk, d], v[tk, d] -> out[tq, d].
void attention(const float* q, int tq, const float* k, const float* v, int tk, int width, int heads, float* out);

// The array's elements in index order as floats (fast for contiguous arrays).
std::vector<float> readFloats(const MLMultiArray& array);
// Writes values (index order) into a new array of the shape and element type.
MLMultiArray makeArray(const std::vector<int>& shape, MLMultiArrayDataType type, const std::vector<float>& values);

// Floating-point operations counted by the runtime since start (for throughput figures).
double flopCount();
void addFlops(double flops);

}  // namespace murmelo::kernels
