#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stop_token>
#include <vector>

#include "platform/ml/half_matrix.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/vector_kernels.h"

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
// y[rows, out] = x[rows, in] * W^T + bias with half-float weights W[out, in]
// (bias may be null). One row is a matrix-vector product that reads W once,
// split over the worker pool; more rows widen W to floats for the matrix library.
void linear(const float* x, int rows, const HalfMatrix& weight, const float* bias, float* y);
// One of several half-float weight matrices applied to the same input (bias
// may be null): the whole matrix, or the `columns` columns from firstColumn
// on (the part of a product that takes only a slice of the inputs).
struct HalfWeights {
    const HalfMatrix* weight;
    const float* bias;
    int firstColumn = 0;
    int columns = 0;  // 0: all

    int inputs() const { return columns > 0 ? columns : weight->columns; }
};
// What a product of many rows does with its result.
enum class LinearResult {
    store,      // y = x W^T + b
    addTo,      // y += x W^T + b (a residual connection)
    storeGelu,  // y = gelu(x W^T + b)
};
// y[rows, out1 + out2 + ...] = x[rows, in] * [W1; W2; ...]^T + [b1, b2, ...]:
// the parts' outputs side by side in each row of y (all parts take `in`
// inputs). One pass of the matrix library over row blocks, the bias, GELU or
// residual sum applied to each block as part of its task. y must not overlap x.
void linear(const float* x, int rows, std::initializer_list<HalfWeights> parts, float* y,
            LinearResult result = LinearResult::store);
// How a product of rows x out outputs over several threads is cut into
// tiles: rowBlocks blocks of `rows` rows (the last may be shorter) times
// columnTiles slices of `columns` outputs (the last may be narrower).
struct ProductTiles {
    int rows = 0, rowBlocks = 0, columns = 0, columnTiles = 0;
};
ProductTiles productTiles(int rows, int out, int threads);
// One matrix-vector product of a single input row with half-float weights.
struct HalfProduct {
    const HalfMatrix* weight;
    const float* bias;  // may be null
    float* y;           // weight->rows values
};
// Several products of the same input x[in], in one pass over the worker pool.
void matrixVector(const float* x, std::initializer_list<HalfProduct> products);
// One of several products of half-float weights with an input that holds one
// row per channel: y[out, n] = W[out, in] * x[in, n] + bias (bias[o] added to
// every value of row o; bias may be null), stored as half floats, one row of n
// values per output channel.
struct HalfChannelProduct {
    const HalfMatrix* weight;
    const float* bias;
    std::uint16_t* y;
};
// The products of the same x[in, n] (rows n apart) in one pass over the worker
// pool, each block of weight rows widened and multiplied (by the kernel of
// `with` where it has one, the matrix library otherwise) and its rows of y
// stored as half floats while they are in the cache: input and results keep
// their channel-by-row layout, nothing is transposed. Once `stop` is
// requested the blocks not yet begun are left out and y stays incomplete: the
// caller asks the stop afterwards and throws the results away.
void channelProducts(const float* x, int n, const std::vector<HalfChannelProduct>& products,
                     const VectorKernels& with = vectorKernels(), const std::stop_token& stop = {});
// y[m] = alpha * A[m, n] x[n], rows of A `lda` apart, on the calling thread.
void gemv(const float* a, int m, int n, int lda, const float* x, float alpha, float* y);
// In place over rows of `width`: (x - mean) / sqrt(var + 1e-5) * gamma + beta.
void layerNorm(const float* x, int rows, int width, const float* gamma, const float* beta, float* y);
// In place, the erf form (vectorised; absolute error of erf below 2e-7).
void gelu(float* x, std::size_t count);

// Rows of `width` values (`stride` apart) cut into `heads` heads and stored
// head by head: row r's head h goes to target + (h * targetRows + firstRow + r)
// * (width / heads), so each head's rows of all targetRows lie next to each other.
void splitHeads(const float* rows, int count, int stride, int width, int heads, float* target, int targetRows, int firstRow);
// Multi-head attention without a mask: q[tq, width] (rows qStride apart) over
// keys and values stored head by head as splitHeads leaves them ([heads, tk,
// width / heads] each) -> out[tq, width] (rows outStride apart). Uses the
// fused kernel of `with` where it has one, the matrix library otherwise.
void attention(const float* q, int tq, int qStride, const float* keys, const float* values, int tk, int width, int heads,
               float* out, int outStride, const VectorKernels& with = vectorKernels());

// Copies `count` elements of `elementSize` bytes: element r from
// in + r * inStride to out + r * outStride (strides in elements). For a column
// of an array whose rows lie far apart, such as a step's keys written into a
// cache: the lines some rows ahead are asked for before they are written, so
// many come at once instead of one after another.
void copyColumn(const void* in, std::size_t inStride, void* out, std::size_t outStride, std::size_t count,
                std::size_t elementSize);

// The array's elements in index order as floats (fast for contiguous arrays).
std::vector<float> readFloats(const MLMultiArray& array);
// The array's elements in index order as floats: its own storage when it is a
// contiguous Float32 array, otherwise a converted copy in `scratch`.
const float* floatValues(const MLMultiArray& array, std::vector<float>& scratch);
// The array's elements in index order as half floats: its own storage when it
// is a contiguous Float16 array, otherwise a converted copy in `scratch`.
const std::uint16_t* halfValues(const MLMultiArray& array, std::vector<std::uint16_t>& scratch);
// Writes values (index order) into a new array of the shape and element type.
MLMultiArray makeArray(const std::vector<int>& shape, MLMultiArrayDataType type, const std::vector<float>& values);

// Hands back the calling thread's buffers of half-float weights widened for
// the matrix library (kept from one product to the next); for the end of a
// run of many products, so that a model between runs holds none.
void releaseWidenedWeights();

// Floating-point operations counted by the runtime since start (for throughput figures).
double flopCount();
void addFlops(double flops);

}  // namespace murmelo::kernels
