#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace murmelo::kernels {

// Inner loops of the runtime in one version per instruction set, chosen once at
// run time from what the processor supports (the program itself is built for
// plain x86-64). Half floats are IEEE binary16 bit patterns, widened in registers.
struct VectorKernels {
    const char* name;  // "scalar", "avx2", "avx512"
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
};

// The fastest version this processor runs.
const VectorKernels& vectorKernels();
// Every version this processor runs, plain loops first (for tests and benchmarks).
std::vector<const VectorKernels*> supportedVectorKernels();

}  // namespace murmelo::kernels
