#include "platform/ml/ml_kernels.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <cblas.h>
#include "platform/ml/compute_pool.h"

#include "platform/ml/float16.h"
#include "platform/ml/scratch_buffer.h"
#include "platform/ml/vector_kernels.h"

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

// Rows per block of a parallel matrix product. Blocks are handed out on
// demand, so a thread the system pauses delays only its own block, not the
// whole product. Each block packs all of the weights again, so blocks are as
// large as two per thread allow (at least 64 rows).
int rowsPerProductBlock(int rows) {
    const int threads = static_cast<int>(ComputePool::shared().threadsForCaller());
    return std::max(64, (rows + 2 * threads - 1) / (2 * threads) + 15) / 16 * 16;
}
}  // namespace

void useCallingThreadForBlas() {
    // The runtime splits its work over its own threads; OpenBLAS computes each
    // piece in the thread that asks, so two thread pools never compete.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

double flopCount() { return flops.load(std::memory_order_relaxed); }

void addFlops(double amount) {
    double current = flops.load(std::memory_order_relaxed);
    while (!flops.compare_exchange_weak(current, current + amount, std::memory_order_relaxed)) {
    }
}

void gemv(const float* a, int m, int n, int lda, const float* x, float alpha, float* y) {
    for (int i = 0; i < m; ++i) {
        const float* row = a + static_cast<std::size_t>(i) * lda;
        float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
        for (int j = 0; j < n; ++j) sum += row[j] * x[j];
        y[i] = alpha * sum;
    }
}

void matmul(const float* a, int m, int k, const float* b, int n, bool transposeB, float* c) {
    useCallingThreadForBlas();
    const int rowsPerBlock = rowsPerProductBlock(m);
    const int blocks = (m + rowsPerBlock - 1) / rowsPerBlock;
    parallelFor(static_cast<std::size_t>(blocks), [&](std::size_t block) {
        const int begin = static_cast<int>(block) * rowsPerBlock;
        const int rows = std::min(rowsPerBlock, m - begin);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, rows, n, k, 1.0f,
                    a + static_cast<std::size_t>(begin) * k, k, b, transposeB ? k : n, 0.0f,
                    c + static_cast<std::size_t>(begin) * n, n);
    });
    addFlops(2.0 * m * n * k);
}

void parallelRows(int rows, int rowsPerBlock, const std::function<void(int begin, int end)>& body) {
    if (rows <= rowsPerBlock) {
        body(0, rows);
        return;
    }
    const int blocks = (rows + rowsPerBlock - 1) / rowsPerBlock;
    parallelFor(static_cast<std::size_t>(blocks), [&](std::size_t block) {
        const int begin = static_cast<int>(block) * rowsPerBlock;
        body(begin, std::min(rows, begin + rowsPerBlock));
    });
}

void linear(const float* x, int rows, int in, const float* weight, const float* bias, int out, float* y) {
    if (rows == 1) {
        gemv(weight, out, in, in, x, 1.0f, y);
        addFlops(2.0 * in * out);
    } else {
        matmul(x, rows, in, weight, out, true, y);
    }
    if (bias) {
        parallelRows(rows, 128, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                float* row = y + static_cast<std::size_t>(r) * out;
                for (int o = 0; o < out; ++o) row[o] += bias[o];
            }
        });
    }
}

void layerNorm(const float* x, int rows, int width, const float* gamma, const float* beta, float* y) {
    // At least three blocks per thread, so that every thread gets about the
    // same share, and at most 128 rows each.
    const int threads = static_cast<int>(ComputePool::shared().threadsForCaller());
    parallelRows(rows, std::clamp((rows + 3 * threads - 1) / (3 * threads), 16, 128), [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const float* in = x + static_cast<std::size_t>(r) * width;
            float* out = y + static_cast<std::size_t>(r) * width;
            double mean = 0;
#pragma omp simd reduction(+ : mean)
            for (int i = 0; i < width; ++i) mean += in[i];
            mean /= width;
            double variance = 0;
#pragma omp simd reduction(+ : variance)
            for (int i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
            variance /= width;
            const float scale = static_cast<float>(1.0 / std::sqrt(variance + 1e-5));
            const float m = static_cast<float>(mean);
#pragma omp simd
            for (int i = 0; i < width; ++i) out[i] = (in[i] - m) * scale * gamma[i] + beta[i];
        }
    });
}

void gelu(float* x, std::size_t count) {
    constexpr std::size_t chunk = 1 << 16;
    const auto& vector = vectorKernels();
    parallelFor((count + chunk - 1) / chunk, [&](std::size_t c) {
        vector.gelu(x + c * chunk, std::min(count, (c + 1) * chunk) - c * chunk);
    });
}

namespace {
void softmaxRow(float* row, int width) { vectorKernels().softmax(row, static_cast<std::size_t>(width)); }

// The calling thread's widened weights, kept for the next product.
thread_local std::vector<float> widenedBuffer;

// Weight rows begin ..< end of the part (its columns only) as floats, rows `inputs()` apart.
void widenRows(const HalfWeights& part, int begin, int end, float* target) {
    const std::size_t in = static_cast<std::size_t>(part.inputs());
    if (in == static_cast<std::size_t>(part.weight->columns)) {
        halfToFloat(part.weight->row(begin), target, static_cast<std::size_t>(end - begin) * in);
        return;
    }
    for (int r = begin; r < end; ++r) halfToFloat(part.weight->row(r) + part.firstColumn, target + static_cast<std::size_t>(r - begin) * in, in);
}

// Half-float weight matrices widened to floats and stacked, [W1; W2; ...], for
// the matrix library: one buffer per calling thread, kept for the next product.
const float* widened(std::initializer_list<HalfWeights> parts) {
    std::vector<float>& buffer = widenedBuffer;
    std::size_t total = 0;
    for (const HalfWeights& part : parts) total += static_cast<std::size_t>(part.weight->rows) * part.inputs();
    if (buffer.size() < total) buffer.resize(total);
    struct Piece {
        const HalfWeights* part;
        int begin, end;
        float* target;  // this thread's buffer, filled by the workers too
    };
    constexpr int chunk = 1 << 15;
    std::vector<Piece> pieces;
    float* target = buffer.data();
    for (const HalfWeights& part : parts) {
        const int in = part.inputs();
        const int rowsPerPiece = std::max(1, chunk / in);
        for (int begin = 0; begin < part.weight->rows; begin += rowsPerPiece)
            pieces.push_back({&part, begin, std::min(part.weight->rows, begin + rowsPerPiece), target + static_cast<std::size_t>(begin) * in});
        target += static_cast<std::size_t>(part.weight->rows) * in;
    }
    parallelFor(pieces.size(), [&](std::size_t p) { widenRows(*pieces[p].part, pieces[p].begin, pieces[p].end, pieces[p].target); });
    return buffer.data();
}
}  // namespace

void releaseWidenedWeights() { std::vector<float>().swap(widenedBuffer); }

ProductTiles productTiles(int rows, int out, int threads) {
    // Blocks of whole rows would be small with many threads, and each would
    // pack all the weights again, more than memory keeps up with: tiles of a
    // block of rows and a slice of the outputs instead. Three tasks per
    // thread, so that a thread held up elsewhere costs little, in a grid that
    // hands every thread the same number of tiles: rows in four blocks (three
    // when four do not divide the tasks), slices whole multiples of the
    // matrix library's 16-column kernel.
    ProductTiles tiles;
    const int tasks = 3 * std::max(1, threads);
    tiles.rowBlocks = std::max(1, std::min(rows, tasks % 4 == 0 ? 4 : 3));
    tiles.rows = (rows + tiles.rowBlocks - 1) / tiles.rowBlocks;
    tiles.rowBlocks = (rows + tiles.rows - 1) / tiles.rows;
    const int slices = tasks / tiles.rowBlocks;
    tiles.columns = std::max(1, std::min(out, ((out + slices - 1) / slices + 15) / 16 * 16));
    tiles.columnTiles = (out + tiles.columns - 1) / tiles.columns;
    return tiles;
}

void linear(const float* x, int rows, const HalfMatrix& weight, const float* bias, float* y) {
    if (rows == 1) {
        matrixVector(x, {{&weight, bias, y}});
        return;
    }
    linear(x, rows, {{&weight, bias}}, y);
}

void linear(const float* x, int rows, std::initializer_list<HalfWeights> parts, float* y, LinearResult result) {
    const int in = parts.begin()->inputs();
    int out = 0;
    bool anyBias = false;
    for (const HalfWeights& part : parts) {
        out += part.weight->rows;
        anyBias = anyBias || part.bias;
    }
    // The parts' biases side by side, zeros for a part without one.
    thread_local std::vector<float> biases;
    const float* bias = nullptr;  // this thread's, read by the workers too
    if (anyBias) {
        biases.assign(static_cast<std::size_t>(out), 0.0f);
        std::size_t offset = 0;
        for (const HalfWeights& part : parts) {
            if (part.bias) std::copy(part.bias, part.bias + part.weight->rows, biases.begin() + static_cast<std::ptrdiff_t>(offset));
            offset += static_cast<std::size_t>(part.weight->rows);
        }
        bias = biases.data();
    }
    useCallingThreadForBlas();
    const auto& vector = vectorKernels();
    // y[r0 ..< r0 + count, o0 ..< o0 + columns] from the widened weight rows
    // o0 ..< o0 + columns (`weights`, rows `in` apart).
    auto tile = [&](int r0, int count, int o0, int columns, const float* weights) {
        float* c = y + static_cast<std::size_t>(r0) * out + o0;
        // The bias goes into the tile before the product, which then adds to
        // it: one pass over the tile instead of clearing it and adding later.
        float beta = result == LinearResult::addTo ? 1.0f : 0.0f;
        if (bias) {
            const float* b = bias + o0;
            for (int r = 0; r < count; ++r) {
                float* row = c + static_cast<std::size_t>(r) * out;
                if (result == LinearResult::addTo) {
#pragma omp simd
                    for (int o = 0; o < columns; ++o) row[o] += b[o];
                } else {
                    std::copy(b, b + columns, row);
                }
            }
            beta = 1.0f;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, count, columns, in, 1.0f, x + static_cast<std::size_t>(r0) * in,
                    in, weights, in, beta, c, out);
        // While the tile is still in the cache.
        if (result == LinearResult::storeGelu) {
            for (int r = 0; r < count; ++r) vector.gelu(c + static_cast<std::size_t>(r) * out, static_cast<std::size_t>(columns));
        }
    };
    const int threads = static_cast<int>(ComputePool::shared().threadsForCaller());
    if (threads <= 2 || rows < 256) {
        // Few threads: blocks of whole rows, with all the weights widened once.
        const int rowsPerBlock = rowsPerProductBlock(rows);
        const float* weights = widened(parts);
        const int blocks = (rows + rowsPerBlock - 1) / rowsPerBlock;
        parallelFor(static_cast<std::size_t>(blocks), [&](std::size_t block) {
            const int begin = static_cast<int>(block) * rowsPerBlock;
            tile(begin, std::min(rowsPerBlock, rows - begin), 0, out, weights);
        });
    } else {
        // Many threads: tiles of rows and output slices, each task widening
        // its slice of the weights itself.
        // Named copies rather than structured bindings: the lambda captures
        // them, which clang before 16 refuses for bindings.
        const ProductTiles tiles = productTiles(rows, out, threads);
        const int tileRows = tiles.rows, rowBlocks = tiles.rowBlocks;
        const int tileColumns = tiles.columns, columnTiles = tiles.columnTiles;
        parallelFor(static_cast<std::size_t>(rowBlocks * columnTiles), [&](std::size_t task) {
            const int r0 = static_cast<int>(task) / columnTiles * tileRows;
            const int o0 = static_cast<int>(task) % columnTiles * tileColumns;
            const int columns = std::min(tileColumns, out - o0);
            thread_local std::vector<float> slice;  // the executing thread's own
            slice.resize(static_cast<std::size_t>(columns) * in);
            // Weight rows o0 ..< o0 + columns of the stacked parts.
            int first = 0;
            for (const HalfWeights& part : parts) {
                const int begin = std::max(o0, first), end = std::min(o0 + columns, first + part.weight->rows);
                if (begin < end) widenRows(part, begin - first, end - first, slice.data() + static_cast<std::size_t>(begin - o0) * in);
                first += part.weight->rows;
            }
            tile(r0, std::min(tileRows, rows - r0), o0, columns, slice.data());
        });
    }
    addFlops(2.0 * rows * out * in);
}

void matrixVector(const float* x, std::initializer_list<HalfProduct> products) {
    // Blocks of about 64 KB of weights: enough work to pay for a hand-off, and
    // enough blocks for every thread; whole groups of four rows for the kernel.
    struct Block {
        const HalfProduct* product;
        int begin, end;
    };
    std::vector<Block> blocks;
    double flopsDone = 0;
    for (const HalfProduct& p : products) {
        const int in = p.weight->columns;
        const int rowsPerBlock = std::max(4, ((1 << 15) / std::max(1, in) + 3) / 4 * 4);
        for (int begin = 0; begin < p.weight->rows; begin += rowsPerBlock)
            blocks.push_back({&p, begin, std::min(p.weight->rows, begin + rowsPerBlock)});
        flopsDone += 2.0 * in * p.weight->rows;
    }
    const auto& vector = vectorKernels();
    parallelFor(blocks.size(), [&](std::size_t b) {
        const Block& block = blocks[b];
        const HalfMatrix& w = *block.product->weight;
        const std::size_t in = static_cast<std::size_t>(w.columns);
        float* y = block.product->y;
        vector.dotRowsHalf(w.row(block.begin), static_cast<std::size_t>(block.end - block.begin), in, x, in, y + block.begin);
        if (const float* bias = block.product->bias) {
            for (int r = block.begin; r < block.end; ++r) y[r] += bias[r];
        }
    });
    addFlops(flopsDone);
}

namespace {

// Working memory for the tasks of one call, a slot for each thread at work,
// held by a task while it runs. Pages of this call only, so that nothing stays
// with the threads.
class TaskSlots {
public:
    TaskSlots(std::size_t slots, std::size_t floats)
        : slots_(slots), floats_(floats), scratch_(slots * floats), taken_(std::make_unique<std::atomic<bool>[]>(slots)) {}

    // Runs body(float* memory) with a slot of its own.
    template <typename Body>
    void use(Body body) {
        std::size_t slot = 0;
        while (slot < slots_ && taken_[slot].exchange(true, std::memory_order_acquire)) ++slot;
        std::vector<float> own;  // only should more threads run than the pool said
        body(slot < slots_ ? scratch_.data() + slot * floats_ : (own.resize(floats_), own.data()));
        if (slot < slots_) taken_[slot].store(false, std::memory_order_release);
    }

private:
    std::size_t slots_, floats_;
    ScratchBuffer scratch_;
    std::unique_ptr<std::atomic<bool>[]> taken_;
};

// channelProducts with a kernel of our own: tasks of 96 weight rows (eight of
// the kernel's tiles of 12) and 384 columns of x, many for every thread, each
// widening its rows of weights into the working memory of the thread that runs
// it (the widening is a few hundredths of the task's work).
void channelProductsByKernel(const float* x, int n, const std::vector<HalfChannelProduct>& products, int in,
                             const VectorKernels& with, const std::stop_token& stop) {
    constexpr int kTaskRows = 96, kTaskColumns = 384;
    struct Task {
        const HalfChannelProduct* product;
        int begin, end, first;
    };
    std::vector<Task> tasks;
    for (const HalfChannelProduct& p : products) {
        for (int begin = 0; begin < p.weight->rows; begin += kTaskRows) {
            for (int first = 0; first < n; first += kTaskColumns) {
                tasks.push_back({&p, begin, std::min(p.weight->rows, begin + kTaskRows), first});
            }
        }
    }
    const int threads = static_cast<int>(ComputePool::shared().threadsForCaller());
    TaskSlots slots(std::min(static_cast<std::size_t>(std::max(1, threads)), tasks.size()),
                    static_cast<std::size_t>(kTaskRows) * static_cast<std::size_t>(in));
    parallelFor(tasks.size(), [&](std::size_t t) {
        if (stop.stop_requested()) return;
        slots.use([&](float* widenedRows) {
            const Task& task = tasks[t];
            const HalfMatrix& weight = *task.product->weight;
            const std::size_t rows = static_cast<std::size_t>(task.end - task.begin);
            const std::size_t columns = static_cast<std::size_t>(weight.columns);
            halfToFloat(weight.row(task.begin), widenedRows, rows * columns);
            const float* bias = task.product->bias ? task.product->bias + task.begin : nullptr;
            const auto stride = static_cast<std::size_t>(n);
            with.channelRowsHalf(widenedRows, rows, columns, bias, x, stride, static_cast<std::size_t>(task.first),
                                 static_cast<std::size_t>(std::min(n, task.first + kTaskColumns)),
                                 task.product->y + static_cast<std::size_t>(task.begin) * stride);
        });
    });
}

}  // namespace

void channelProducts(const float* x, int n, const std::vector<HalfChannelProduct>& products, const VectorKernels& with,
                     const std::stop_token& stop) {
    if (products.empty() || n <= 0) return;
    int totalRows = 0, in = 0;
    double done = 0;
    for (const HalfChannelProduct& p : products) {
        totalRows += p.weight->rows;
        in = std::max(in, p.weight->columns);
        done += 2.0 * p.weight->rows * p.weight->columns * n;
    }
    addFlops(done);
    if (with.channelRowsHalf) {
        channelProductsByKernel(x, n, products, in, with, stop);
        return;
    }
    useCallingThreadForBlas();
    // Blocks of weight rows, about three per thread so that a thread held up
    // elsewhere costs little, whole multiples of 16 rows (the matrix library's
    // kernel), at least 32 (each block has the library pack all of x again)
    // and at most 128.
    const int threads = static_cast<int>(ComputePool::shared().threadsForCaller());
    const int target = std::clamp(((totalRows + 3 * threads - 1) / (3 * threads) + 15) / 16 * 16, 32, 128);
    struct Block {
        const HalfChannelProduct* product;
        int begin, end;
    };
    std::vector<Block> blocks;
    int rowsPerBlock = 0;
    for (const HalfChannelProduct& p : products) {
        // The product's rows in blocks of equal size where they can be.
        const int rows = p.weight->rows;
        const int count = (rows + target - 1) / target;
        const int size = ((rows + count - 1) / count + 15) / 16 * 16;
        for (int begin = 0; begin < rows; begin += size) blocks.push_back({&p, begin, std::min(rows, begin + size)});
        rowsPerBlock = std::max(rowsPerBlock, size);
    }
    // A block goes through the columns of x in spans of at most 384: the
    // library packs the span of x it multiplies (384 x in floats, like the
    // row blocks of the other products) and keeps it in the second-level
    // cache while it goes over the weights, and the span's results are stored
    // as half floats while they are still there.
    const int spans = (n + 383) / 384;
    const int spanColumns = ((n + spans - 1) / spans + 7) / 8 * 8;
    // Working memory of each thread at work: a block's widened weights and a
    // span's results.
    TaskSlots slots(std::min(static_cast<std::size_t>(std::max(1, threads)), blocks.size()),
                    static_cast<std::size_t>(rowsPerBlock) * static_cast<std::size_t>(in + spanColumns));
    parallelFor(blocks.size(), [&](std::size_t b) {
        if (stop.stop_requested()) return;
        slots.use([&](float* buffer) {
            const Block& block = blocks[b];
            const HalfMatrix& weight = *block.product->weight;
            const float* bias = block.product->bias;
            const int rows = block.end - block.begin;
            const int columns = weight.columns;
            float* widenedRows = buffer;
            float* result = buffer + static_cast<std::size_t>(rowsPerBlock) * in;
            halfToFloat(weight.row(block.begin), widenedRows, static_cast<std::size_t>(rows) * columns);
            for (int first = 0; first < n && !stop.stop_requested(); first += spanColumns) {
                const int count = std::min(spanColumns, n - first);
                // The bias goes in first and the product adds to it: one pass
                // over the results fewer.
                float beta = 0.0f;
                if (bias) {
                    for (int r = 0; r < rows; ++r) {
                        float* row = result + static_cast<std::size_t>(r) * count;
                        std::fill(row, row + count, bias[block.begin + r]);
                    }
                    beta = 1.0f;
                }
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, count, columns, 1.0f, widenedRows, columns, x + first, n,
                            beta, result, count);
                std::uint16_t* y = block.product->y + static_cast<std::size_t>(block.begin) * n + first;
                for (int r = 0; r < rows; ++r) {
                    floatToHalf(result + static_cast<std::size_t>(r) * count, y + static_cast<std::size_t>(r) * n,
                                static_cast<std::size_t>(count));
                }
            }
        });
    });
}

void splitHeads(const float* rows, int count, int stride, int width, int heads, float* target, int targetRows, int firstRow) {
    const std::size_t headWidth = static_cast<std::size_t>(width / heads);
    const std::size_t headSize = static_cast<std::size_t>(targetRows) * headWidth;
    parallelRows(count, 64, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const float* row = rows + static_cast<std::size_t>(r) * stride;
            float* first = target + static_cast<std::size_t>(firstRow + r) * headWidth;
            for (int h = 0; h < heads; ++h) std::copy(row + h * headWidth, row + (h + 1) * headWidth, first + h * headSize);
        }
    });
}

void attention(const float* q, int tq, int qStride, const float* keys, const float* values, int tk, int width, int heads,
               float* out, int outStride, const VectorKernels& with) {
    useCallingThreadForBlas();
    const int headWidth = width / heads;
    const std::size_t headSize = static_cast<std::size_t>(tk) * headWidth;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    addFlops(4.0 * tq * tk * width);
    // Blocks of 128 query rows: their scores (128 x tk floats) stay in the
    // second-level cache, and there are tasks enough for every thread. Each
    // head's keys and values lie in rows of their own, next to each other:
    // every block of queries reads them all, and rows of a shared array may lie
    // pages apart, beyond what the prefetchers follow.
    constexpr int rowsPerTask = 128;
    const int rowBlocks = (tq + rowsPerTask - 1) / rowsPerTask;
    if (with.attentionHead) {
        // The fused kernel keeps the scores of the rows it is given in a buffer
        // of the thread's own (rows x tk floats), and any worker of the pool
        // may run a task: 32 rows a call (the kernel's own tile) keep that
        // buffer at a quarter of a block's, in every thread, at the same speed.
        constexpr int rowsPerCall = 32;
        parallelFor(static_cast<std::size_t>(heads * rowBlocks), [&](std::size_t task) {
            const int head = static_cast<int>(task) / rowBlocks;
            const int begin = (static_cast<int>(task) % rowBlocks) * rowsPerTask;
            const int end = std::min(tq, begin + rowsPerTask);
            const int column = head * headWidth;
            for (int first = begin; first < end; first += rowsPerCall) {
                with.attentionHead(q + static_cast<std::size_t>(first) * qStride + column, qStride, std::min(rowsPerCall, end - first),
                                   keys + head * headSize, values + head * headSize, headWidth, tk, headWidth, scale,
                                   out + static_cast<std::size_t>(first) * outStride + column, outStride);
            }
        });
        return;
    }
    // The matrix library packs the head's keys and values again for every
    // task, little against the products of a block of 128 rows.
    parallelFor(static_cast<std::size_t>(heads * rowBlocks), [&](std::size_t task) {
        thread_local std::vector<float> scores;
        scores.resize(static_cast<std::size_t>(rowsPerTask) * tk);
        const int head = static_cast<int>(task) / rowBlocks;
        const int column = head * headWidth;
        const int begin = (static_cast<int>(task) % rowBlocks) * rowsPerTask;
        const int rows = std::min(rowsPerTask, tq - begin);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, tk, headWidth, scale,
                    q + static_cast<std::size_t>(begin) * qStride + column, qStride, keys + head * headSize, headWidth,
                    0.0f, scores.data(), tk);
        for (int r = 0; r < rows; ++r) softmaxRow(scores.data() + static_cast<std::size_t>(r) * tk, tk);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, headWidth, tk, 1.0f, scores.data(), tk,
                    values + head * headSize, headWidth, 0.0f, out + static_cast<std::size_t>(begin) * outStride + column,
                    outStride);
    });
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

const float* floatValues(const MLMultiArray& array, std::vector<float>& scratch) {
    if (array.dataType() == MLMultiArrayDataType::Float32 && isContiguous(array)) return array.data<float>();
    scratch = readFloats(array);
    return scratch.data();
}

const std::uint16_t* halfValues(const MLMultiArray& array, std::vector<std::uint16_t>& scratch) {
    if (array.dataType() == MLMultiArrayDataType::Float16 && isContiguous(array)) return array.data<std::uint16_t>();
    const std::vector<float> values = readFloats(array);
    scratch.resize(values.size());
    floatToHalf(values.data(), scratch.data(), values.size());
    return scratch.data();
}

namespace {

template <std::size_t Size>
void copyColumnOf(const unsigned char* from, std::size_t inStep, unsigned char* to, std::size_t outStep, std::size_t count,
                  std::size_t size = Size) {
    constexpr std::size_t kRowsAhead = 16;
    for (std::size_t r = 0; r < count; ++r) {
        if (r + kRowsAhead < count) __builtin_prefetch(to + (r + kRowsAhead) * outStep, 1);
        // A constant size becomes a single move; other sizes call memcpy.
        std::memcpy(to + r * outStep, from + r * inStep, Size == 0 ? size : Size);
    }
}

}  // namespace

void copyColumn(const void* in, std::size_t inStride, void* out, std::size_t outStride, std::size_t count,
                std::size_t elementSize) {
    const auto* from = static_cast<const unsigned char*>(in);
    auto* to = static_cast<unsigned char*>(out);
    const std::size_t inStep = inStride * elementSize, outStep = outStride * elementSize;
    switch (elementSize) {
    case 2: copyColumnOf<2>(from, inStep, to, outStep, count); break;
    case 4: copyColumnOf<4>(from, inStep, to, outStep, count); break;
    default: copyColumnOf<0>(from, inStep, to, outStep, count, elementSize); break;
    }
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
