#include "platform/ml/matrix_vector_pieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ml/float16.h"
#include "tests/platform/ml/random_values.h"

namespace murmelo::kernels {
namespace {

// Every row is computed by exactly one piece (a residual added twice or never
// shows), and the pieces come in whole rounds over the threads: a stage whose
// last round keeps one thread busy while the others wait takes a round longer.
// The pieces a thread owns (piece % threads) follow one another in the rows.
// Shapes of the decoder's products (an MLP's two matrices and a square one of
// tiny at 8 and 2 threads) and some off the vector widths; more threads than rows.
TEST(MatrixVectorPiecesTest, PiecesCoverEveryRowOnceInWholeRoundsOverTheThreads) {
    struct Case {
        int rows, columns;
        std::size_t threads;
        int rowMultiple;
        std::size_t pieces;
    };
    const Case cases[] = {{1536, 384, 8, 16, 16}, {384, 1536, 8, 4, 16}, {384, 384, 2, 4, 4}, {1000, 100, 3, 4, 3},
                          {384, 384, 1, 4, 3},    {5, 7, 8, 4, 2},       {1, 9, 2, 1, 1},       {100, 2000, 3, 4, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " threads " + std::to_string(c.threads));
        const std::size_t rows = static_cast<std::size_t>(c.rows), columns = static_cast<std::size_t>(c.columns);
        const std::vector<std::uint16_t> values = toHalf(randomValues(rows * columns, -1, 1, 1));
        const HalfMatrix weight{values.data(), c.rows, c.columns, nullptr};
        const auto bias = randomValues(rows, -1, 1, 2);
        const auto x = randomValues(columns, -1, 1, 3);
        const auto before = randomValues(rows, -1, 1, 4);
        std::vector<float> y = before;

        const MatrixVectorPieces pieces({{&weight, bias.data(), y.data(), LinearResult::addTo}}, c.threads, c.rowMultiple);
        EXPECT_EQ(pieces.count(), c.pieces);
        std::vector<int> reported(rows, 0);  // the rows each piece says it wrote
        std::vector<int> ownersEnd(c.threads, -1);
        for (std::size_t piece = 0; piece < pieces.count(); ++piece) {
            const auto written = pieces.run(piece, x.data());
            EXPECT_EQ(written.product, 0u);
            EXPECT_EQ(pieces.weightsOf(piece).data, weight.row(written.begin));
            int& ownersLast = ownersEnd[piece % c.threads];
            if (ownersLast >= 0) {
                EXPECT_EQ(written.begin, ownersLast) << "piece " << piece;
            }
            ownersLast = written.end;
            for (int r = written.begin; r < written.end; ++r) ++reported[static_cast<std::size_t>(r)];
        }
        EXPECT_EQ(reported, std::vector<int>(rows, 1));
        for (std::size_t r = 0; r < rows; ++r) {
            double expected = before[r] + bias[r], magnitude = std::abs(expected);
            for (std::size_t j = 0; j < columns; ++j) {
                const double term = static_cast<double>(halfToFloat(values[r * columns + j])) * x[j];
                expected += term;
                magnitude += std::abs(term);
            }
            ASSERT_NEAR(y[r], expected, 1e-5 * (1 + magnitude)) << r;
        }
    }
}

}  // namespace
}  // namespace murmelo::kernels
