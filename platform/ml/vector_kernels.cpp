#include "platform/ml/vector_kernels.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/float16.h"

#if defined(__x86_64__)
// GCC 12 reports the intentionally undefined lanes of the AVX-512 intrinsics'
// helper values as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "platform/ml/cpu_features.h"
#define MURMELO_X86_KERNELS 1
#endif

namespace murmelo::kernels {

namespace {

// ---- Plain loops: the reference and the fallback for any processor. ----

float dotHalfScalar(const std::uint16_t* a, const float* x, std::size_t n) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += halfToFloat(a[i]) * x[i];
    return sum;
}

void axpyHalfScalar(float alpha, const std::uint16_t* a, float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) y[i] += alpha * halfToFloat(a[i]);
}

void softmaxScalar(float* x, std::size_t n) {
    if (n == 0) return;
    const float maximum = *std::max_element(x, x + n);
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (x[i] = std::exp(x[i] - maximum));
    const float inverse = 1.0f / sum;
    for (std::size_t i = 0; i < n; ++i) x[i] *= inverse;
}

float logSumExpScalar(const float* x, std::size_t n) {
    const float maximum = *std::max_element(x, x + n);
    if (!std::isfinite(maximum)) return maximum;
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::exp(x[i] - maximum);
    return maximum + std::log(sum);
}

void geluScalar(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void dotRowsHalfScalar(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* x, std::size_t n,
                       float* y) {
    for (std::size_t r = 0; r < rows; ++r) y[r] = dotHalfScalar(a + r * lda, x, n);
}

void axpyRowsHalfScalar(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* alpha, std::size_t n,
                        float* y) {
    for (std::size_t r = 0; r < rows; ++r) axpyHalfScalar(alpha[r], a + r * lda, y, n);
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), the form
// the vector versions use; for the tails of their loops.
float erfApproximation(float v) {
    const float x = std::abs(v);
    const float t = 1.0f / (1.0f + 0.3275911f * x);
    const float poly = ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t + 0.254829592f) * t;
    const float e = 1.0f - poly * std::exp(-x * x);
    return v < 0 ? -e : e;
}

#ifdef MURMELO_X86_KERNELS

// ---- AVX2 + FMA + F16C ----

// How far ahead of its reads a row kernel asks for the weights it streams:
// a couple of pages, so the next page is on its way before the reads reach it.
constexpr std::size_t kPrefetchAhead = 8192;
// Rows at least this long go through the row kernels one at a time.
constexpr std::size_t kLongRow = 256;

#define MURMELO_AVX2 __attribute__((target("avx2,fma,f16c")))

MURMELO_AVX2 inline __m256 load8Half(const std::uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

MURMELO_AVX2 inline float sum8(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

MURMELO_AVX2 inline float max8(__m256 v) {
    const __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_max_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_max_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// exp with a relative error of about 2 ulp over the float range (Cephes polynomial);
// arguments below -87.3 give 0.
MURMELO_AVX2 inline __m256 exp8(__m256 x) {
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(88.3762626647949f)), _mm256_set1_ps(-88.3762626647949f));
    const __m256 fx = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f)));
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(fx), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(exponent));
}

// sum a[i] * x[i], four sums in flight; `streaming` also asks for the stream a few
// pages ahead (a row of a matrix read row after row, see dotRowsHalfAvx2).
template <bool streaming>
MURMELO_AVX2 float dotHalfAvx2Loop(const std::uint16_t* a, const float* x, std::size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        if constexpr (streaming) _mm_prefetch(reinterpret_cast<const char*>(a + i) + kPrefetchAhead, _MM_HINT_T0);
        s0 = _mm256_fmadd_ps(load8Half(a + i), _mm256_loadu_ps(x + i), s0);
        s1 = _mm256_fmadd_ps(load8Half(a + i + 8), _mm256_loadu_ps(x + i + 8), s1);
        s2 = _mm256_fmadd_ps(load8Half(a + i + 16), _mm256_loadu_ps(x + i + 16), s2);
        s3 = _mm256_fmadd_ps(load8Half(a + i + 24), _mm256_loadu_ps(x + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(load8Half(a + i), _mm256_loadu_ps(x + i), s0);
    float sum = sum8(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i) sum += halfToFloat(a[i]) * x[i];
    return sum;
}

MURMELO_AVX2 float dotHalfAvx2(const std::uint16_t* a, const float* x, std::size_t n) { return dotHalfAvx2Loop<false>(a, x, n); }

MURMELO_AVX2 void axpyHalfAvx2(float alpha, const std::uint16_t* a, float* y, std::size_t n) {
    const __m256 factor = _mm256_set1_ps(alpha);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(factor, load8Half(a + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += alpha * halfToFloat(a[i]);
}

// One row at a time, four sums in flight: the rows of a piece lie one after
// the other, so the weights are read as a single sequential stream (several
// rows read side by side are as many streams, which the processor's own
// prefetching follows worse). The stream is also asked for kPrefetchAhead
// bytes ahead, which starts each next page early. x stays in the L1 cache.
MURMELO_AVX2 void dotRowsHalfAvx2(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* x,
                                  std::size_t n, float* y) {
    for (std::size_t r = 0; r < rows; ++r) y[r] = dotHalfAvx2Loop<true>(a + r * lda, x, n);
}

// Long rows (the encoder frames of cross-attention) one at a time, as one
// sequential stream asked for ahead like the row dot products; y stays in the
// L1 cache. Short rows (a few positions of a cache) four per pass over y.
MURMELO_AVX2 void axpyRowsHalfAvx2(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* alpha,
                                   std::size_t n, float* y) {
    std::size_t r = 0;
    if (n >= kLongRow) {
        for (; r < rows; ++r) {
            const std::uint16_t* row = a + r * lda;
            const __m256 factor = _mm256_set1_ps(alpha[r]);
            std::size_t j = 0;
            for (; j + 32 <= n; j += 32) {
                _mm_prefetch(reinterpret_cast<const char*>(row + j) + kPrefetchAhead, _MM_HINT_T0);
                for (std::size_t k = j; k < j + 32; k += 8) {
                    _mm256_storeu_ps(y + k, _mm256_fmadd_ps(factor, load8Half(row + k), _mm256_loadu_ps(y + k)));
                }
            }
            axpyHalfAvx2(alpha[r], row + j, y + j, n - j);
        }
        return;
    }
    for (; r + 4 <= rows; r += 4) {
        const std::uint16_t* a0 = a + r * lda;
        const std::uint16_t *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
        const __m256 b0 = _mm256_set1_ps(alpha[r]), b1 = _mm256_set1_ps(alpha[r + 1]), b2 = _mm256_set1_ps(alpha[r + 2]),
                     b3 = _mm256_set1_ps(alpha[r + 3]);
        std::size_t j = 0;
        for (; j + 8 <= n; j += 8) {
            const __m256 first = _mm256_fmadd_ps(load8Half(a1 + j), b1, _mm256_mul_ps(load8Half(a0 + j), b0));
            const __m256 second = _mm256_fmadd_ps(load8Half(a3 + j), b3, _mm256_mul_ps(load8Half(a2 + j), b2));
            _mm256_storeu_ps(y + j, _mm256_add_ps(_mm256_loadu_ps(y + j), _mm256_add_ps(first, second)));
        }
        for (; j < n; ++j) {
            y[j] += alpha[r] * halfToFloat(a0[j]) + alpha[r + 1] * halfToFloat(a1[j]) + alpha[r + 2] * halfToFloat(a2[j]) +
                    alpha[r + 3] * halfToFloat(a3[j]);
        }
    }
    for (; r < rows; ++r) axpyHalfAvx2(alpha[r], a + r * lda, y, n);
}

MURMELO_AVX2 void softmaxAvx2(float* x, std::size_t n) {
    if (n == 0) return;
    std::size_t i = 0;
    __m256 m = _mm256_set1_ps(x[0]);
    for (; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
    float maximum = max8(m);
    for (; i < n; ++i) maximum = std::max(maximum, x[i]);
    const __m256 shift = _mm256_set1_ps(maximum);
    __m256 total = _mm256_setzero_ps();
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift));
        _mm256_storeu_ps(x + i, e);
        total = _mm256_add_ps(total, e);
    }
    float sum = sum8(total);
    for (; i < n; ++i) sum += (x[i] = std::exp(x[i] - maximum));
    const float inverse = 1.0f / sum;
    const __m256 scale = _mm256_set1_ps(inverse);
    for (i = 0; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), scale));
    for (; i < n; ++i) x[i] *= inverse;
}

MURMELO_AVX2 float logSumExpAvx2(const float* x, std::size_t n) {
    std::size_t i = 0;
    __m256 m = _mm256_set1_ps(x[0]);
    for (; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
    float maximum = max8(m);
    for (; i < n; ++i) maximum = std::max(maximum, x[i]);
    if (!std::isfinite(maximum)) return maximum;
    const __m256 shift = _mm256_set1_ps(maximum);
    // Two sums in flight: the exponentials, not the adds, bound the loop.
    __m256 total0 = _mm256_setzero_ps(), total1 = _mm256_setzero_ps();
    for (i = 0; i + 16 <= n; i += 16) {
        total0 = _mm256_add_ps(total0, exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift)));
        total1 = _mm256_add_ps(total1, exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i + 8), shift)));
    }
    for (; i + 8 <= n; i += 8) total0 = _mm256_add_ps(total0, exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift)));
    float sum = sum8(_mm256_add_ps(total0, total1));
    for (; i < n; ++i) sum += std::exp(x[i] - maximum);
    return maximum + std::log(sum);
}

MURMELO_AVX2 void geluAvx2(float* x, std::size_t n) {
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 z = _mm256_mul_ps(v, _mm256_set1_ps(0.70710678118654752f));
        const __m256 a = _mm256_andnot_ps(signMask, z);
        const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(a, _mm256_set1_ps(0.3275911f), one));
        __m256 poly = _mm256_set1_ps(1.061405429f);
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-1.453152027f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(1.421413741f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-0.284496736f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(0.254829592f));
        poly = _mm256_mul_ps(poly, t);
        const __m256 e = _mm256_fnmadd_ps(poly, exp8(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a))), one);
        const __m256 erf = _mm256_or_ps(e, _mm256_and_ps(z, signMask));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v), _mm256_add_ps(one, erf)));
    }
    for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + erfApproximation(x[i] * 0.70710678118654752f));
}

// ---- AVX-512F (with the AVX2 forms for 8-wide tails) ----

#define MURMELO_AVX512 __attribute__((target("avx512f,avx2,fma,f16c")))

MURMELO_AVX512 inline __m512 load16Half(const std::uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

MURMELO_AVX512 inline __m512 exp16(__m512 x) {
    x = _mm512_max_ps(_mm512_min_ps(x, _mm512_set1_ps(88.3762626647949f)), _mm512_set1_ps(-88.3762626647949f));
    const __m512 fx = _mm512_roundscale_ps(_mm512_fmadd_ps(x, _mm512_set1_ps(1.44269504088896341f), _mm512_set1_ps(0.5f)),
                                           _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    x = _mm512_fnmadd_ps(fx, _mm512_set1_ps(0.693359375f), x);
    x = _mm512_fnmadd_ps(fx, _mm512_set1_ps(-2.12194440e-4f), x);
    __m512 y = _mm512_set1_ps(1.9875691500e-4f);
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.3981999507e-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(8.3334519073e-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(4.1665795894e-2f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.6666665459e-1f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(5.0000001201e-1f));
    y = _mm512_fmadd_ps(y, _mm512_mul_ps(x, x), _mm512_add_ps(x, _mm512_set1_ps(1.0f)));
    const __m512i exponent = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(fx), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(y, _mm512_castsi512_ps(exponent));
}

MURMELO_AVX512 float dotHalfAvx512(const std::uint16_t* a, const float* x, std::size_t n) {
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(), s3 = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        s0 = _mm512_fmadd_ps(load16Half(a + i), _mm512_loadu_ps(x + i), s0);
        s1 = _mm512_fmadd_ps(load16Half(a + i + 16), _mm512_loadu_ps(x + i + 16), s1);
        s2 = _mm512_fmadd_ps(load16Half(a + i + 32), _mm512_loadu_ps(x + i + 32), s2);
        s3 = _mm512_fmadd_ps(load16Half(a + i + 48), _mm512_loadu_ps(x + i + 48), s3);
    }
    for (; i + 16 <= n; i += 16) s0 = _mm512_fmadd_ps(load16Half(a + i), _mm512_loadu_ps(x + i), s0);
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
    return sum + dotHalfAvx2(a + i, x + i, n - i);
}

MURMELO_AVX512 void axpyHalfAvx512(float alpha, const std::uint16_t* a, float* y, std::size_t n) {
    const __m512 factor = _mm512_set1_ps(alpha);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(y + i, _mm512_fmadd_ps(factor, load16Half(a + i), _mm512_loadu_ps(y + i)));
    axpyHalfAvx2(alpha, a + i, y + i, n - i);
}

// The row kernels also use AVX-512BW/VL: masked loads of 16-bit halves take
// the last, shorter vector of a row (the caches are read over a few positions).
#define MURMELO_AVX512BW __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c")))

// The first `lanes` (1 ... 16) values from p as floats, zeros after them;
// nothing beyond them is read.
MURMELO_AVX512BW inline __mmask16 firstLanes(std::size_t lanes) {
    return static_cast<__mmask16>((1u << lanes) - 1u);
}
MURMELO_AVX512BW inline __m512 loadHalfLanes(const std::uint16_t* p, __mmask16 lanes) {
    return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(lanes, p));
}

// One row at a time (see dotRowsHalfAvx2), the row's last, shorter vector
// read through a mask.
MURMELO_AVX512BW void dotRowsHalfAvx512(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* x,
                                        std::size_t n, float* y) {
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint16_t* row = a + r * lda;
        __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(), s3 = _mm512_setzero_ps();
        std::size_t j = 0;
        for (; j + 64 <= n; j += 64) {
            const char* ahead = reinterpret_cast<const char*>(row + j) + kPrefetchAhead;
            _mm_prefetch(ahead, _MM_HINT_T0);
            _mm_prefetch(ahead + 64, _MM_HINT_T0);
            s0 = _mm512_fmadd_ps(load16Half(row + j), _mm512_loadu_ps(x + j), s0);
            s1 = _mm512_fmadd_ps(load16Half(row + j + 16), _mm512_loadu_ps(x + j + 16), s1);
            s2 = _mm512_fmadd_ps(load16Half(row + j + 32), _mm512_loadu_ps(x + j + 32), s2);
            s3 = _mm512_fmadd_ps(load16Half(row + j + 48), _mm512_loadu_ps(x + j + 48), s3);
        }
        for (; j < n; j += 16) {
            const __mmask16 lanes = firstLanes(std::min<std::size_t>(16, n - j));
            s0 = _mm512_fmadd_ps(loadHalfLanes(row + j, lanes), _mm512_maskz_loadu_ps(lanes, x + j), s0);
        }
        y[r] = _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
    }
}

// sum over k < count of b[k] * row[k][j ..< j + 16], only the given lanes read.
MURMELO_AVX512BW inline __m512 weightedRows(const std::uint16_t* const* row, const __m512* b, int count, std::size_t j,
                                            __mmask16 lanes) {
    __m512 first = _mm512_mul_ps(loadHalfLanes(row[0] + j, lanes), b[0]);
    __m512 second = _mm512_mul_ps(loadHalfLanes(row[1] + j, lanes), b[1]);
    for (int k = 2; k < count; k += 2) {
        first = _mm512_fmadd_ps(loadHalfLanes(row[k] + j, lanes), b[k], first);
        second = _mm512_fmadd_ps(loadHalfLanes(row[k + 1] + j, lanes), b[k + 1], second);
    }
    return _mm512_add_ps(first, second);
}

// Long rows one at a time (see axpyRowsHalfAvx2), the row's last, shorter
// vector through a mask; short rows eight per pass over y, then four, then one.
MURMELO_AVX512BW void axpyRowsHalfAvx512(const std::uint16_t* a, std::size_t rows, std::size_t lda, const float* alpha,
                                         std::size_t n, float* y) {
    std::size_t r = 0;
    if (n >= kLongRow) {
        for (; r < rows; ++r) {
            const std::uint16_t* row = a + r * lda;
            const __m512 factor = _mm512_set1_ps(alpha[r]);
            std::size_t j = 0;
            for (; j + 64 <= n; j += 64) {
                const char* ahead = reinterpret_cast<const char*>(row + j) + kPrefetchAhead;
                _mm_prefetch(ahead, _MM_HINT_T0);
                _mm_prefetch(ahead + 64, _MM_HINT_T0);
                for (std::size_t k = j; k < j + 64; k += 16) {
                    _mm512_storeu_ps(y + k, _mm512_fmadd_ps(factor, load16Half(row + k), _mm512_loadu_ps(y + k)));
                }
            }
            for (; j < n; j += 16) {
                const __mmask16 lanes = firstLanes(std::min<std::size_t>(16, n - j));
                _mm512_mask_storeu_ps(y + j, lanes,
                                      _mm512_fmadd_ps(factor, loadHalfLanes(row + j, lanes), _mm512_maskz_loadu_ps(lanes, y + j)));
            }
        }
        return;
    }
    for (const int group : {8, 4}) {
        const std::size_t size = static_cast<std::size_t>(group);
        for (; r + size <= rows; r += size) {
            const std::uint16_t* row[8];
            __m512 b[8];
            for (std::size_t k = 0; k < size; ++k) {
                row[k] = a + (r + k) * lda;
                b[k] = _mm512_set1_ps(alpha[r + k]);
            }
            std::size_t j = 0;
            for (; j + 16 <= n; j += 16) {
                if (j % 32 == 0) {  // a cache line of each row, asked for a few lines ahead
                    for (std::size_t k = 0; k < size; ++k)
                        _mm_prefetch(reinterpret_cast<const char*>(row[k] + j + 256), _MM_HINT_T0);
                }
                const __m512 sum = weightedRows(row, b, group, j, 0xFFFF);
                _mm512_storeu_ps(y + j, _mm512_add_ps(_mm512_loadu_ps(y + j), sum));
            }
            if (j < n) {
                const __mmask16 lanes = firstLanes(n - j);
                const __m512 sum = weightedRows(row, b, group, j, lanes);
                _mm512_mask_storeu_ps(y + j, lanes, _mm512_add_ps(_mm512_maskz_loadu_ps(lanes, y + j), sum));
            }
        }
    }
    for (; r < rows; ++r) axpyHalfAvx512(alpha[r], a + r * lda, y, n);
}

MURMELO_AVX512 void softmaxAvx512(float* x, std::size_t n) {
    if (n == 0) return;
    std::size_t i = 0;
    __m512 m = _mm512_set1_ps(x[0]);
    for (; i + 16 <= n; i += 16) m = _mm512_max_ps(m, _mm512_loadu_ps(x + i));
    float maximum = _mm512_reduce_max_ps(m);
    for (; i < n; ++i) maximum = std::max(maximum, x[i]);
    const __m512 shift = _mm512_set1_ps(maximum);
    __m512 total = _mm512_setzero_ps();
    for (i = 0; i + 16 <= n; i += 16) {
        const __m512 e = exp16(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift));
        _mm512_storeu_ps(x + i, e);
        total = _mm512_add_ps(total, e);
    }
    float sum = _mm512_reduce_add_ps(total);
    for (; i < n; ++i) sum += (x[i] = std::exp(x[i] - maximum));
    const float inverse = 1.0f / sum;
    const __m512 scale = _mm512_set1_ps(inverse);
    for (i = 0; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, _mm512_mul_ps(_mm512_loadu_ps(x + i), scale));
    for (; i < n; ++i) x[i] *= inverse;
}

MURMELO_AVX512 float logSumExpAvx512(const float* x, std::size_t n) {
    std::size_t i = 0;
    __m512 m = _mm512_set1_ps(x[0]);
    for (; i + 16 <= n; i += 16) m = _mm512_max_ps(m, _mm512_loadu_ps(x + i));
    float maximum = _mm512_reduce_max_ps(m);
    for (; i < n; ++i) maximum = std::max(maximum, x[i]);
    if (!std::isfinite(maximum)) return maximum;
    const __m512 shift = _mm512_set1_ps(maximum);
    __m512 total0 = _mm512_setzero_ps(), total1 = _mm512_setzero_ps();
    for (i = 0; i + 32 <= n; i += 32) {
        total0 = _mm512_add_ps(total0, exp16(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift)));
        total1 = _mm512_add_ps(total1, exp16(_mm512_sub_ps(_mm512_loadu_ps(x + i + 16), shift)));
    }
    for (; i + 16 <= n; i += 16) total0 = _mm512_add_ps(total0, exp16(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift)));
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(total0, total1));
    for (; i < n; ++i) sum += std::exp(x[i] - maximum);
    return maximum + std::log(sum);
}

MURMELO_AVX512 void geluAvx512(float* x, std::size_t n) {
    const __m512 one = _mm512_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 v = _mm512_loadu_ps(x + i);
        const __m512 z = _mm512_mul_ps(v, _mm512_set1_ps(0.70710678118654752f));
        const __m512 a = _mm512_abs_ps(z);
        const __m512 t = _mm512_div_ps(one, _mm512_fmadd_ps(a, _mm512_set1_ps(0.3275911f), one));
        __m512 poly = _mm512_set1_ps(1.061405429f);
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(-1.453152027f));
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(1.421413741f));
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(-0.284496736f));
        poly = _mm512_fmadd_ps(poly, t, _mm512_set1_ps(0.254829592f));
        poly = _mm512_mul_ps(poly, t);
        const __m512 e = _mm512_fnmadd_ps(poly, exp16(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_mul_ps(a, a))), one);
        // erf takes the sign of its argument: negate where z < 0.
        const __mmask16 negative = _mm512_cmp_ps_mask(z, _mm512_setzero_ps(), _CMP_LT_OQ);
        const __m512 erf = _mm512_mask_sub_ps(e, negative, _mm512_setzero_ps(), e);
        _mm512_storeu_ps(x + i, _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), v), _mm512_add_ps(one, erf)));
    }
    geluAvx2(x + i, n - i);
}

// Attention for one head with the vectors along 16 query rows. The scores are
// kept transposed, [key][query], so that keys and values are read one
// broadcast value at a time from their rows and the softmax over the keys runs
// down the columns without horizontal sums. Rows go in tiles of 32 (two
// vectors), padded with zero queries.

// st[n][0 ..< 32] = sum_d qt[d][0 ..< 32] k[n][d] for Keys consecutive keys.
template <int Keys>
MURMELO_AVX512 inline void attentionScores(const float* qt, std::size_t padded, int headWidth, const float* k,
                                           std::size_t stride, float* st) {
    __m512 acc[Keys][2];
#pragma GCC unroll 16
    for (int n = 0; n < Keys; ++n) acc[n][0] = acc[n][1] = _mm512_setzero_ps();
    for (int d = 0; d < headWidth; ++d) {
        const __m512 a0 = _mm512_loadu_ps(qt + d * padded), a1 = _mm512_loadu_ps(qt + d * padded + 16);
#pragma GCC unroll 16
        for (int n = 0; n < Keys; ++n) {
            const __m512 b = _mm512_set1_ps(k[n * stride + static_cast<std::size_t>(d)]);
            acc[n][0] = _mm512_fmadd_ps(a0, b, acc[n][0]);
            acc[n][1] = _mm512_fmadd_ps(a1, b, acc[n][1]);
        }
    }
#pragma GCC unroll 16
    for (int n = 0; n < Keys; ++n) {
        _mm512_storeu_ps(st + n * padded, acc[n][0]);
        _mm512_storeu_ps(st + n * padded + 16, acc[n][1]);
    }
}

// ot[n][0 ..< 32] += sum_j pt[j][0 ..< 32] v[j][n] for Dims consecutive
// dimensions and `keys` keys.
template <int Dims>
MURMELO_AVX512 inline void attentionValues(const float* pt, std::size_t padded, int keys, const float* v, std::size_t stride,
                                           float* ot) {
    __m512 acc[Dims][2];
#pragma GCC unroll 16
    for (int n = 0; n < Dims; ++n) {
        acc[n][0] = _mm512_loadu_ps(ot + n * padded);
        acc[n][1] = _mm512_loadu_ps(ot + n * padded + 16);
    }
    for (int j = 0; j < keys; ++j) {
        const float* p = pt + static_cast<std::size_t>(j) * padded;
        const __m512 p0 = _mm512_loadu_ps(p), p1 = _mm512_loadu_ps(p + 16);
        const float* row = v + static_cast<std::size_t>(j) * stride;
#pragma GCC unroll 16
        for (int n = 0; n < Dims; ++n) {
            const __m512 b = _mm512_set1_ps(row[n]);
            acc[n][0] = _mm512_fmadd_ps(p0, b, acc[n][0]);
            acc[n][1] = _mm512_fmadd_ps(p1, b, acc[n][1]);
        }
    }
#pragma GCC unroll 16
    for (int n = 0; n < Dims; ++n) {
        _mm512_storeu_ps(ot + n * padded, acc[n][0]);
        _mm512_storeu_ps(ot + n * padded + 16, acc[n][1]);
    }
}

MURMELO_AVX512 void attentionHeadAvx512(const float* q, int qStride, int rows, const float* k, const float* v, int kvStride,
                                        int tk, int headWidth, float scale, float* out, int outStride) {
    const std::size_t padded = static_cast<std::size_t>(rows + 31) / 32 * 32;
    const std::size_t keys = static_cast<std::size_t>(tk), width = static_cast<std::size_t>(headWidth);
    const std::size_t kv = static_cast<std::size_t>(kvStride);
    thread_local std::vector<float> queries, scores, outputs, inverses;
    queries.resize(width * padded);
    scores.resize(keys * padded);
    outputs.assign(width * padded, 0.0f);
    inverses.resize(padded);
    float* qt = queries.data();
    float* st = scores.data();
    float* ot = outputs.data();

    // The queries transposed and scaled, zeros for the padding rows.
    for (int d = 0; d < headWidth; ++d) {
        float* row = qt + static_cast<std::size_t>(d) * padded;
        for (std::size_t i = 0; i < padded; ++i)
            row[i] = i < static_cast<std::size_t>(rows) ? scale * q[i * static_cast<std::size_t>(qStride) + static_cast<std::size_t>(d)] : 0.0f;
    }
    // The query tile (8 KB for 64 dimensions) stays in the first-level cache
    // while the keys stream past it.
    for (std::size_t r = 0; r < padded; r += 32) {
        std::size_t j = 0;
        for (; j + 12 <= keys; j += 12) attentionScores<12>(qt + r, padded, headWidth, k + j * kv, kv, st + j * padded + r);
        for (; j < keys; ++j) attentionScores<1>(qt + r, padded, headWidth, k + j * kv, kv, st + j * padded + r);
    }
    // Softmax down each column of 16 queries; the division by the sum waits
    // for the (much smaller) output.
    for (std::size_t c = 0; c < padded; c += 16) {
        __m512 maximum = _mm512_set1_ps(-INFINITY);
        for (std::size_t j = 0; j < keys; ++j) maximum = _mm512_max_ps(maximum, _mm512_loadu_ps(st + j * padded + c));
        __m512 sum = _mm512_setzero_ps();
        for (std::size_t j = 0; j < keys; ++j) {
            const __m512 e = exp16(_mm512_sub_ps(_mm512_loadu_ps(st + j * padded + c), maximum));
            _mm512_storeu_ps(st + j * padded + c, e);
            sum = _mm512_add_ps(sum, e);
        }
        _mm512_storeu_ps(inverses.data() + c, _mm512_div_ps(_mm512_set1_ps(1.0f), sum));
    }
    // Weighted values in blocks of 32 keys, so that the block's weights
    // (32 x padded) and values (32 x headWidth) stay in the first-level cache
    // while every tile of rows and dimensions uses them.
    constexpr std::size_t keyBlock = 32;
    for (std::size_t j0 = 0; j0 < keys; j0 += keyBlock) {
        const int count = static_cast<int>(std::min(keyBlock, keys - j0));
        const float* pt = st + j0 * padded;
        const float* values = v + j0 * kv;
        for (std::size_t r = 0; r < padded; r += 32) {
            int d = 0;
            for (; d + 8 <= headWidth; d += 8) attentionValues<8>(pt + r, padded, count, values + d, kv, ot + static_cast<std::size_t>(d) * padded + r);
            for (; d < headWidth; ++d) attentionValues<1>(pt + r, padded, count, values + d, kv, ot + static_cast<std::size_t>(d) * padded + r);
        }
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i) {
        float* target = out + i * static_cast<std::size_t>(outStride);
        for (std::size_t d = 0; d < width; ++d) target[d] = ot[d * padded + i] * inverses[i];
    }
}

// y[r][0 ..< 32] = bias[r] + sum_i w[r][i] x[i][0 ..< 32] for Rows rows, as
// half floats; the columns outside the masks are neither read nor written.
// The 32 columns of x go down the inputs while each row's weight is
// broadcast: the same tile as the attention's scores.
template <int Rows>
MURMELO_AVX512BW inline void channelTile(const float* w, std::size_t in, const float* bias, const float* x, std::size_t n,
                                         __mmask16 low, __mmask16 high, std::uint16_t* y) {
    __m512 acc[Rows][2];
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) acc[r][0] = acc[r][1] = bias ? _mm512_set1_ps(bias[r]) : _mm512_setzero_ps();
    for (std::size_t i = 0; i < in; ++i) {
        const __m512 a0 = _mm512_maskz_loadu_ps(low, x + i * n), a1 = _mm512_maskz_loadu_ps(high, x + i * n + 16);
#pragma GCC unroll 16
        for (int r = 0; r < Rows; ++r) {
            const __m512 b = _mm512_set1_ps(w[static_cast<std::size_t>(r) * in + i]);
            acc[r][0] = _mm512_fmadd_ps(a0, b, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(a1, b, acc[r][1]);
        }
    }
    constexpr int rounding = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) {
        std::uint16_t* row = y + static_cast<std::size_t>(r) * n;
        _mm256_mask_storeu_epi16(row, low, _mm512_cvtps_ph(acc[r][0], rounding));
        _mm256_mask_storeu_epi16(row + 16, high, _mm512_cvtps_ph(acc[r][1], rounding));
    }
}

MURMELO_AVX512BW void channelRowsHalfAvx512(const float* w, std::size_t rows, std::size_t in, const float* bias, const float* x,
                                            std::size_t n, std::size_t first, std::size_t end, std::uint16_t* y) {
    // Tiles of 32 columns, each going over every row while its columns of x
    // (in x 128 bytes) stay close in the caches.
    for (std::size_t f = first; f < end; f += 32) {
        const std::size_t count = std::min<std::size_t>(32, end - f);
        const __mmask16 low = firstLanes(std::min<std::size_t>(16, count));
        const __mmask16 high = count > 16 ? firstLanes(count - 16) : 0;
        // Tiles of 12 rows (24 sums in registers), then of 4, then single rows.
        std::size_t r = 0;
        for (; r + 12 <= rows; r += 12)
            channelTile<12>(w + r * in, in, bias ? bias + r : nullptr, x + f, n, low, high, y + r * n + f);
        for (; r + 4 <= rows; r += 4)
            channelTile<4>(w + r * in, in, bias ? bias + r : nullptr, x + f, n, low, high, y + r * n + f);
        for (; r < rows; ++r) channelTile<1>(w + r * in, in, bias ? bias + r : nullptr, x + f, n, low, high, y + r * n + f);
    }
}

#endif  // MURMELO_X86_KERNELS

const VectorKernels kScalar{"scalar", dotHalfScalar, axpyHalfScalar, softmaxScalar, geluScalar,
                            nullptr, nullptr, dotRowsHalfScalar, axpyRowsHalfScalar, logSumExpScalar};
#ifdef MURMELO_X86_KERNELS
const VectorKernels kAvx2{"avx2", dotHalfAvx2, axpyHalfAvx2, softmaxAvx2, geluAvx2,
                          nullptr, nullptr, dotRowsHalfAvx2, axpyRowsHalfAvx2, logSumExpAvx2};
const VectorKernels kAvx512{"avx512", dotHalfAvx512, axpyHalfAvx512, softmaxAvx512, geluAvx512,
                            attentionHeadAvx512, channelRowsHalfAvx512, dotRowsHalfAvx512, axpyRowsHalfAvx512, logSumExpAvx512};
#endif

}  // namespace

std::vector<const VectorKernels*> supportedVectorKernels() {
    std::vector<const VectorKernels*> kernels{&kScalar};
#ifdef MURMELO_X86_KERNELS
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuHasF16C();
    if (avx2) kernels.push_back(&kAvx2);
    if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
        kernels.push_back(&kAvx512);
    }
#endif
    return kernels;
}

const VectorKernels& vectorKernels() {
    static const VectorKernels& best = *supportedVectorKernels().back();
    return best;
}

}  // namespace murmelo::kernels
