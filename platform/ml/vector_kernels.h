#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace murmelo::kernels {

// Inner loops of the runtime in one version per instruction set, chosen once at
// run time from what the processor supports (the program itself is built for
// plain x86-64). Half floats are IEEE binary16 bit patterns, widened in registers.
struct VectorKernels {
    const char* name;  // "scalar", "avx2" (with FMA and F16C), "avx512" (F, BW and VL)
    // sum a[i] * x[i]
    float (*dotHalf)(const std::uint16_t* a, const float* x, std::size_t n);
    // y[i] += alpha * a[i]
    void (*axpyHalf)(float alpha, const std::uint16_t* a, float* y, std::size_t n);
    // In place: exp(x[i] - max) / sum.
    void (*softmax)(float* x, std::size_t n);
    // In place: 0.5 x (1 + erf(x / sqrt 2)).
    void (*gelu)(float* x, std::size_t n);
    // One head of attention over a block of query rows:
    //   out[r][0 ..< headWidth] = sum_j softmax_j(scale * q[r] . k[j]) v[j]
    // for r < rows and j < tk (tk > 0); rows of q lie qStride floats apart,
    // those of k and v kvStride apart, those of out outStride apart. Null in
    // the versions that leave attention to the matrix library.
    void (*attentionHead)(const float* q, int qStride, int rows, const float* k, const float* v, int kvStride, int tk,
                          int headWidth, float scale, float* out, int outStride);
    // Rows of a product of float weights with an input that holds one row per
    // channel, stored as half floats: y[r * n + f] = bias[r] + sum_i w[r * in + i]
    // x[i * n + f] for r < rows and first <= f < end (bias may be null). Null in
    // the versions that leave these products to the matrix library.
    void (*channelRowsHalf)(const float* w, std::size_t rows, std::size_t in, const float* bias, const float* x, std::size_t n,
                            std::size_t first, std::size_t end, std::uint16_t* y);
    // Several dot products at once: y[r] = sum a[r * lda + j] * x[j] over j < n,
    // for the rows r < rows of a half-float matrix whose rows lie lda apart.
    void (*dotRowsHalf)(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* x, std::size_t n,
                        float* y);
    // Several axpys into one vector: y[j] += sum alpha[r] * a[r * lda + j] over
    // r < rows, for j < n (the transposed product of those rows).
    void (*axpyRowsHalf)(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* alpha, std::size_t n,
                         float* y);
    // log(sum exp(x[i])) over i < n (n > 0), computed as max + log(sum exp(x[i] - max));
    // the maximum itself when it is not finite. x is left as it is.
    float (*logSumExp)(const float* x, std::size_t n);
};

// The fastest version this processor runs.
const VectorKernels& vectorKernels();
// Every version this processor runs, plain loops first (for tests and benchmarks).
std::vector<const VectorKernels*> supportedVectorKernels();

}  // namespace murmelo::kernels
