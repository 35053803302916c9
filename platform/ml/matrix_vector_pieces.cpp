/*
 * Cuts up to three matrix-vector products into pieces of whole rows that can be computed
 * independently. The constructor lays the blocks of all products end to end in one numbering;
 * rowsOf() maps a piece to its block, then to a product and its rows. run() and weightsOf() both
 * go through rowsOf(), so the weights announced for a piece are the ones it reads. The object does
 * not change after construction, and the scratch memory of run() belongs to the thread.
 */
#include "platform/ml/matrix_vector_pieces.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace murmelo::kernels {

namespace {
constexpr std::size_t kMaxPieceBytes = 128 * 1024;
}  // namespace

// Only the pointers in each Product are copied, so the weights, biases and outputs must outlive
// this object.
MatrixVectorPieces::MatrixVectorPieces(std::initializer_list<Product> products, std::size_t threads, int rowMultiple)
    : threads_(std::max<std::size_t>(threads, 1)), vector_(&vectorKernels()) {
    if (products.size() > parts_.size()) throw std::logic_error("MatrixVectorPieces: too many products");
    const int multiple = std::max(1, rowMultiple);
    for (const Product& product : products) {
        const int rows = product.weight->rows;
        const std::size_t bytes = product.weight->count() * sizeof(std::uint16_t);
        // Pieces of at most kMaxPieceBytes, as many as a whole number of
        // rounds over the threads, so that no round ends with a few threads
        // working while the others wait.
        std::size_t pieces = std::max<std::size_t>(1, (bytes + kMaxPieceBytes - 1) / kMaxPieceBytes);
        pieces = (pieces + threads_ - 1) / threads_ * threads_;
        int perPiece = static_cast<int>(std::max<std::size_t>(1, (static_cast<std::size_t>(rows) + pieces - 1) / pieces));
        // For 1280 x 1280 weights and 4 threads, 25 pieces of 128 KB become 28, giving 46 rows
        // each, rounded up to 48 for a multiple of 4.
        perPiece = (perPiece + multiple - 1) / multiple * multiple;
        Part& part = parts_[partCount_++];
        part.product = product;
        part.rowsPerPiece = perPiece;
        part.firstPiece = count_;
        // Counted anew because rounding the rows up can need fewer pieces than planned: 1280 rows
        // in pieces of 48 make 27, the last one shorter.
        count_ += static_cast<std::size_t>((rows + perPiece - 1) / perPiece);
    }
}

double MatrixVectorPieces::flops() const {
    double total = 0;
    for (std::size_t p = 0; p < partCount_; ++p) total += 2.0 * static_cast<double>(parts_[p].product.weight->count());
    return total;
}

MatrixVectorPieces::Rows MatrixVectorPieces::rowsOf(std::size_t piece) const {
    const std::size_t block = ParallelStages::inOrderOfOwners(piece, count_, threads_);
    // Searches from the last product back to the one whose first block is not past this one. With
    // first blocks 0 and 27, block 30 is the second product's block 3. The piece must be below
    // count().
    std::size_t p = partCount_ - 1;
    while (p > 0 && parts_[p].firstPiece > block) --p;
    const Part& part = parts_[p];
    const int begin = static_cast<int>(block - part.firstPiece) * part.rowsPerPiece;
    return Rows{p, begin, std::min(part.product.weight->rows, begin + part.rowsPerPiece)};
}

ParallelStages::ReadAhead MatrixVectorPieces::weightsOf(std::size_t piece) const {
    if (piece >= count_) return {};
    const Rows rows = rowsOf(piece);
    const HalfMatrix& w = *parts_[rows.product].product.weight;
    return {w.row(rows.begin),
            static_cast<std::size_t>(rows.end - rows.begin) * static_cast<std::size_t>(w.columns) * sizeof(std::uint16_t)};
}

MatrixVectorPieces::Rows MatrixVectorPieces::run(std::size_t piece, const float* x) const {
    const Rows written = rowsOf(piece);
    const Product& product = parts_[written.product].product;
    const HalfMatrix& w = *product.weight;
    const int begin = written.begin, end = written.end;
    const std::size_t rows = static_cast<std::size_t>(end - begin);
    const std::size_t in = static_cast<std::size_t>(w.columns);
    thread_local std::vector<float> sums;  // a residual's products before they are added
    float* y = product.y + begin;
    float* out = y;
    if (product.result == LinearResult::addTo) {
        // The buffer only grows, so a thread stops allocating once it has met its largest piece.
        if (sums.size() < rows) sums.resize(rows);
        out = sums.data();
    }
    vector_->dotRowsHalf(w.row(begin), rows, in, x, in, out);
    if (product.bias) {
        for (std::size_t r = 0; r < rows; ++r) out[r] += product.bias[static_cast<std::size_t>(begin) + r];
    }
    if (product.result == LinearResult::addTo) {
        for (std::size_t r = 0; r < rows; ++r) y[r] += out[r];
    } else if (product.result == LinearResult::storeGelu) {
        // Runs after the bias was added, in place and on this piece's rows only.
        vector_->gelu(y, rows);
    }
    return written;
}

}  // namespace murmelo::kernels
