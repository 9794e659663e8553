#include "bench/workload.h"

#include <cmath>
#include <utility>

namespace bench {
namespace {

// GCC folds arithmetic on constants and hoists loop-invariant expressions,
// which would turn the per-element recomputations into a single one. An
// empty volatile asm that claims to rewrite the x87 top-of-stack register
// makes the value unknown to the optimiser on every pass without costing a
// memory round trip; a volatile asm is also never moved out of a loop.
inline long double Opaque(long double value) {
    asm volatile("" : "+t"(value));
    return value;
}

inline long double PiToTheEighth() {
    const long double pi = Opaque(Pi);
    const long double pi2 = pi * pi;
    const long double pi4 = pi2 * pi2;
    return pi4 * pi4;
}

inline long double TransformFactor() {
    const long double g = std::sqrt(Opaque(RootTerm)) * Opaque(Pi);
    const long double divisor = Opaque(DivisorTerm);
    const long double h = divisor * divisor;
    return g / h;
}

inline double Transform(double x) {
    const long double extended = x;
    const long double s = extended * extended;
    const long double f = TransformFactor();
    const long double t = (f * f) * s;
    return static_cast<double>(std::sqrt(t) * extended);
}

// Exchanges adjacent elements of every row, in full passes over the whole
// matrix, wherever `inOrder` does not hold for the pair.
template <typename InOrder>
void SortRows(TBenchMatrix& matrix, InOrder inOrder) {
    for (std::size_t pass = 0; pass < MatrixSize; ++pass) {
        for (auto& row : matrix) {
            for (std::size_t k = 0; k + 1 < MatrixSize; ++k) {
                if (!inOrder(row[k], row[k + 1])) {
                    std::swap(row[k], row[k + 1]);
                }
            }
        }
    }
}

}  // namespace

void FillMatrix(TBenchMatrix& matrix) {
    // Signed counters convert to extended with a single fild.
    constexpr int size = static_cast<int>(MatrixSize);
    for (int r = 1; r <= size; ++r) {
        for (int c = 1; c <= size; ++c) {
            const long double quotient =
                PiToTheEighth() * static_cast<long double>(r) / static_cast<long double>(c);
            matrix[r - 1][c - 1] = static_cast<double>(quotient);
        }
    }
}

void TransformMatrix(TBenchMatrix& matrix) {
    for (auto& row : matrix) {
        for (double& element : row) {
            element = Transform(element);
        }
    }
}

void SortRowsDescending(TBenchMatrix& matrix) {
    // Written as "not (a >= b)" so that an unordered pair is exchanged.
    SortRows(matrix, [](double a, double b) { return a >= b; });
}

void SortRowsAscending(TBenchMatrix& matrix) {
    // Written as "not (a > b)" so that an unordered pair stays in place.
    SortRows(matrix, [](double a, double b) { return !(a > b); });
}

void RunWorkload(TBenchMatrix& matrix) {
    FillMatrix(matrix);
    TransformMatrix(matrix);
    SortRowsDescending(matrix);
    SortRowsAscending(matrix);
}

}  // namespace bench
