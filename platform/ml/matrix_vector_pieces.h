#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "platform/ml/half_matrix.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/parallel_stages.h"
#include "platform/ml/vector_kernels.h"

namespace murmelo::kernels {

// Products of one input vector with up to three half-float weight matrices,
// cut into pieces of whole rows that threads compute independently (the
// stages of a decoder step). Every thread gets about the same share: each
// matrix is cut into pieces of at most 128 KB of weights, as many as a whole
// number of rounds over the threads (so no round ends with a few threads at
// work and the others waiting), and a thread held up elsewhere delays little
// of the work.
// Pieces start at whole multiples of `rowMultiple` rows, which keeps every
// row's sum in the same order whatever the number of threads. The pieces a
// thread owns in a stage (see ParallelStages) cover consecutive rows.
class MatrixVectorPieces {
public:
    struct Product {
        const HalfMatrix* weight;
        const float* bias;  // may be null
        float* y;           // weight->rows values
        // store: y = W x + b; addTo: y += W x + b (a residual connection);
        // storeGelu: y = gelu(W x + b).
        LinearResult result = LinearResult::store;
    };

    MatrixVectorPieces(std::initializer_list<Product> products, std::size_t threads, int rowMultiple = 4);

    // The rows [begin, end) of product `product` (its index in the list).
    struct Rows {
        std::size_t product;
        int begin;
        int end;
    };

    std::size_t count() const { return count_; }
    // Computes piece `piece` (< count()) of the products of x; returns the rows it wrote.
    Rows run(std::size_t piece, const float* x) const;
    // The weights piece `piece` reads, for a thread to ask for ahead of it
    // (nothing for a piece past the last).
    ParallelStages::ReadAhead weightsOf(std::size_t piece) const;
    // Multiply-adds of all the products.
    double flops() const;

private:
    Rows rowsOf(std::size_t piece) const;
    struct Part {
        Product product;
        int rowsPerPiece = 0;
        std::size_t firstPiece = 0;
    };
    std::array<Part, 3> parts_{};
    std::size_t partCount_ = 0;
    std::size_t count_ = 0;
    std::size_t threads_ = 1;
    const VectorKernels* vector_;
};

}  // namespace murmelo::kernels
