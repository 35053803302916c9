#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/ml/ml_multi_array.h"

// Numeric building blocks of the CPU runtime. Matrices are row-major floats;
// weights follow the usual [out, in] layout of linear layers.
namespace murmelo::kernels {

// Makes OpenBLAS compute in the calling thread; the runtime parallelises itself.
void useCallingThreadForBlas();
// c[m, n] = a[m, k] * b (b is [k, n], or [n, k] when transposeB). OpenBLAS on row blocks in parallel.
void matmul(const float* a, int m, int k, const float* b, int n, bool transposeB, float* c);
// body(begin, end) over blocks of rows, in parallel when there is more than one block.
void parallelRows(int rows, int rowsPerBlock, const std::function<void(int begin, int end)>& body);
// y[rows, out] = x[rows, in] * W[out, in]^T + bias (bias may be null).
void linear(const float* x, int rows, int in, const float* weight, const float* bias, int out, float* y);
// y[m] = alpha * A[m, n] x[n], rows of A `lda` apart, on the calling thread:
// a decoder step is a chain of small products where thread hand-offs cost more
// than they save (concurrent windows are what keeps the cores busy).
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
