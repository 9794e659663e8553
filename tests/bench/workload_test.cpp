// The engine's results against an independent computation: plain long double
// expressions that GCC evaluates with its own exact (MPFR) constant folder,
// and std::sort in place of the exchange sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/verify.h"
#include "bench/workload.h"

namespace {

using bench::MatrixSize;
using bench::TBenchMatrix;

using MatrixPtr = std::unique_ptr<TBenchMatrix>;
// The matrix is 300 by 300 doubles, 720'000 bytes, and so is kept on the heap rather than on the
// stack. make_unique also sets it to zero.
MatrixPtr NewMatrix() {
    return std::make_unique<TBenchMatrix>();
}

// Hexadecimal digits give all 64 bits of the extended significand directly, with no decimal
// conversion to round them.
constexpr long double ReferencePi = 0xC.90FDAA22168C235p-2L;
// Three squarings, each rounded to long double: another order of multiplying could differ in the
// last bits.
constexpr long double ReferencePi8 = [] {
    const long double pi2 = ReferencePi * ReferencePi;
    const long double pi4 = pi2 * pi2;
    return pi4 * pi4;
}();

// Row and column count from 1, so there is no division by zero. The expression stays in long
// double and is rounded to double once, at the end; a second rounding could change the last bit,
// and the comparisons are bitwise.
double ReferenceFill(int r, int c) {
    return static_cast<double>(ReferencePi8 * r / c);
}

// The square root of f²x² is |f·x|, and multiplying by x gives f·x² for the positive values of the
// fill. The steps are grouped this way because the grouping decides the rounding.
double ReferenceTransform(double x) {
    const long double root = 0xD.7E7D815FB815B64p+3L;
    const long double divisor = 0xB.D805C607F4BBDB8p-4L;
    const long double f = std::sqrt(root) * ReferencePi / (divisor * divisor);
    const long double extended = x;
    return static_cast<double>(std::sqrt((f * f) * (extended * extended)) * extended);
}

MatrixPtr ReferenceFilled() {
    auto m = NewMatrix();
    for (int r = 1; r <= int(MatrixSize); ++r)
        for (int c = 1; c <= int(MatrixSize); ++c)
            (*m)[r - 1][c - 1] = ReferenceFill(r, c);
    return m;
}

MatrixPtr ReferenceTransformed() {
    auto m = ReferenceFilled();
    for (auto& row : *m)
        for (double& x : row)
            x = ReferenceTransform(x);
    return m;
}

// Within a row no two values are equal, so there is only one sorted order and std::sort must end
// with the same bits as any other correct sort.
MatrixPtr ReferenceFinal() {
    auto m = ReferenceTransformed();
    for (auto& row : *m)
        std::sort(row.begin(), row.end());
    return m;
}

// Comparing bytes tells 0.0 from -0.0 and finds a NaN equal to its own copy, which == on doubles
// would not.
bool BitwiseEqual(const TBenchMatrix& a, const TBenchMatrix& b) {
    return std::memcmp(&a, &b, sizeof(TBenchMatrix)) == 0;
}

// Looks for the first pair of neighbours that is not in order. Equal neighbours and NaNs count as
// out of order, so a true result also means that no neighbours are equal.
template <typename Order>
bool EveryRowStrictly(const TBenchMatrix& m, Order order) {
    return std::all_of(m.begin(), m.end(), [&](const auto& row) {
        return std::adjacent_find(row.begin(), row.end(),
                                  [&](double a, double b) { return !order(a, b); }) == row.end();
    });
}

bool AllFinitePositive(const TBenchMatrix& m) {
    return std::all_of(m.begin(), m.end(), [](const auto& row) {
        return std::all_of(row.begin(), row.end(),
                           [](double x) { return std::isfinite(x) && x > 0; });
    });
}

// These 21 significant digits are enough to fix a 64-bit significand, so exact equality can be
// asked for.
TEST(Constants, MatchTheirDecimalValues) {
    EXPECT_EQ(bench::Pi, std::strtold("3.14159265358979323851", nullptr));
    EXPECT_EQ(bench::RootTerm, std::strtold("107.952820479346590671", nullptr));
    EXPECT_EQ(bench::DivisorTerm, std::strtold("0.740239881094836040237", nullptr));
}

// On the diagonal row over column is 1, which leaves the eighth power of pi itself. Along a row
// the divisor grows, so the values fall.
TEST(FillMatrix, HoldsPiToTheEighthTimesRowOverColumn) {
    auto m = NewMatrix();
    bench::FillMatrix(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *ReferenceFilled()));
    for (std::size_t i = 0; i < MatrixSize; ++i)
        EXPECT_EQ((*m)[i][i], 9488.531016070574);
    EXPECT_TRUE(EveryRowStrictly(*m, std::greater<>()));
    EXPECT_TRUE(AllFinitePositive(*m));
}

TEST(FillMatrix, OverwritesWhateverTheMatrixHeld) {
    auto m = NewMatrix();
    std::memset(m.get(), 0xFF, sizeof(TBenchMatrix));  // NaNs everywhere
    bench::FillMatrix(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *ReferenceFilled()));
}

TEST(TransformMatrix, SquaresEveryElementTimesF) {
    auto m = ReferenceFilled();
    bench::TransformMatrix(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *ReferenceTransformed()));
    EXPECT_TRUE(EveryRowStrictly(*m, std::greater<>()));
    EXPECT_TRUE(AllFinitePositive(*m));
}

TEST(TransformMatrix, KnownElementValues) {
    // F = G / H = 32.641256595188987238 / 0.5479550815632969993, worked out
    // in decimal to 40 digits and rounded to double; x -> F * x^2.
    EXPECT_EQ(ReferenceTransform(1.0), 59.56921961936114);
    auto m = NewMatrix();
    for (auto& row : *m)
        row.fill(1.0);
    bench::TransformMatrix(*m);
    EXPECT_EQ((*m)[150][150], 59.56921961936114);
}

// For positive values the transform keeps their order, so the rows still descend and the sort has
// nothing to exchange.
TEST(SortRowsDescending, LeavesTheTransformedMatrixAlone) {
    auto m = ReferenceTransformed();
    bench::SortRowsDescending(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *ReferenceTransformed()));
}

// Ascending goes first because the rows start out descending: each sort then has to reverse them
// completely.
TEST(SortRows, EachOrdersEveryRowItsWay) {
    auto m = ReferenceTransformed();
    bench::SortRowsAscending(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *ReferenceFinal()));
    EXPECT_TRUE(EveryRowStrictly(*m, std::less<>()));
    bench::SortRowsDescending(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *ReferenceTransformed()));
}

// A comparison with a NaN is false either way, so no exchange may follow from it; a sort that
// exchanged whenever a pair was not in order would move the NaN along the row.
TEST(SortRowsAscending, LeavesAnUnorderedPairInPlace) {
    auto m = NewMatrix();
    for (auto& row : *m)
        row.fill(1.0);
    (*m)[7][0] = std::nan("");
    const auto before = std::make_unique<TBenchMatrix>(*m);
    bench::SortRowsAscending(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *before));
}

TEST(RunWorkload, EndsInTheKnownGoodState) {
    auto m = NewMatrix();
    bench::RunWorkload(*m);
    const auto reference = ReferenceFinal();
    EXPECT_TRUE(BitwiseEqual(*m, *reference));
    EXPECT_EQ(bench::MatrixDigest(*reference), bench::KnownGoodFinalDigest);
    EXPECT_TRUE(bench::IsKnownGoodFinalState(*m));
    // Row r now holds the transformed fill columns 300 down to 1.
    EXPECT_EQ((*m)[4][0], ReferenceTransform(ReferenceFill(5, 300)));
    EXPECT_EQ((*m)[4][299], ReferenceTransform(ReferenceFill(5, 1)));
    // The smallest value comes from row 1 and column 300, the largest from row 300 and column 1;
    // after sorting they are the first and last elements of the whole matrix.
    const auto [least, greatest] =
        std::minmax_element(&(*m)[0][0], &(*m)[0][0] + MatrixSize * MatrixSize);
    EXPECT_EQ(least, &(*m)[0][0]);
    EXPECT_EQ(greatest, &(*m)[299][299]);
}

// The second run starts from a sorted matrix, not a zeroed one, and must leave no trace of it.
TEST(RunWorkload, ASecondRunLeavesTheSameBits) {
    auto m = NewMatrix();
    bench::RunWorkload(*m);
    const auto first = std::make_unique<TBenchMatrix>(*m);
    bench::RunWorkload(*m);
    EXPECT_TRUE(BitwiseEqual(*m, *first));
}

TEST(IsKnownGoodFinalState, CatchesASingleFlippedBit) {
    auto m = ReferenceFinal();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(m.get());
    // The middle byte, at offset 360'000, is the first of element [150][0]. On a little-endian
    // machine the flip changes only the last bit of its significand, which a comparison with a
    // tolerance would miss.
    bytes[sizeof(TBenchMatrix) / 2] ^= 0x01;
    EXPECT_FALSE(bench::IsKnownGoodFinalState(*m));
}

}  // namespace
