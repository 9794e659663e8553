#include "benchmarks/engine_reference.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace engine_reference {
namespace {

// Read from memory for every element, as a compiler that knows nothing of
// their values would, so none of the per-element work can be folded away.
volatile long double pi = bench::Pi;
volatile long double rootTerm = bench::RootTerm;
volatile long double divisorTerm = bench::DivisorTerm;

constexpr std::size_t Size = bench::MatrixSize;

void Fill(bench::TBenchMatrix& a) {
    for (std::size_t r = 0; r < Size; ++r) {
        for (std::size_t c = 0; c < Size; ++c) {
            long double p = pi;
            p = p * p;
            p = p * p;
            p = p * p;
            const long double row = static_cast<int>(r + 1);
            const long double column = static_cast<int>(c + 1);
            a[r][c] = static_cast<double>(p * row / column);
        }
    }
}

void Transform(bench::TBenchMatrix& a) {
    for (std::size_t r = 0; r < Size; ++r) {
        for (std::size_t c = 0; c < Size; ++c) {
            const long double x = a[r][c];
            const long double s = x * x;
            const long double g = std::sqrt(rootTerm) * pi;
            const long double d = divisorTerm;
            const long double h = d * d;
            const long double f = g / h;
            const long double t = (f * f) * s;
            a[r][c] = static_cast<double>(std::sqrt(t) * x);
        }
    }
}

// std::swap keeps the exchange two scalar moves; GCC pairs a hand-written
// exchange into one 16-byte store that the next comparison's load cannot
// take from the store buffer, which would time the processor's store
// forwarding rather than the work.
void SortDescending(bench::TBenchMatrix& a) {
    for (std::size_t pass = 0; pass < Size; ++pass) {
        for (std::size_t r = 0; r < Size; ++r) {
            for (std::size_t k = 0; k + 1 < Size; ++k) {
                if (!(a[r][k] >= a[r][k + 1])) {
                    std::swap(a[r][k], a[r][k + 1]);
                }
            }
        }
    }
}

void SortAscending(bench::TBenchMatrix& a) {
    for (std::size_t pass = 0; pass < Size; ++pass) {
        for (std::size_t r = 0; r < Size; ++r) {
            for (std::size_t k = 0; k + 1 < Size; ++k) {
                if (a[r][k] > a[r][k + 1]) {
                    std::swap(a[r][k], a[r][k + 1]);
                }
            }
        }
    }
}

}  // namespace

void RunWorkload(bench::TBenchMatrix& matrix) {
    Fill(matrix);
    Transform(matrix);
    SortDescending(matrix);
    SortAscending(matrix);
}

}  // namespace engine_reference
