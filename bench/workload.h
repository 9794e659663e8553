// The measured workload: one run fills a matrix, transforms every element
// through a chain of x87 extended-precision operations and exchange-sorts
// every row twice. Its running time is Pellucor's score.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace bench {

// Every intermediate must be an x87 80-bit value rounded to nearest-even;
// on any other long double the scores are not comparable.
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "Pellucor needs long double to be the x87 80-bit extended type");

inline constexpr std::size_t MatrixSize = 300;

// Row-major: the 300 doubles of a row are contiguous.
using TBenchMatrix = std::array<std::array<double, MatrixSize>, MatrixSize>;
static_assert(sizeof(TBenchMatrix) == 720000);

namespace detail {
struct ExtendedBits {
    std::uint64_t significand;
    std::uint16_t signExponent;
    std::uint16_t padding[3];
};
static_assert(sizeof(ExtendedBits) == sizeof(long double));
}  // namespace detail

// Builds an extended value from its exact bit pattern, so no decimal
// conversion can round the constants differently on another toolchain.
constexpr long double ExtendedFromBits(std::uint16_t signExponent, std::uint64_t significand) {
    return std::bit_cast<long double>(detail::ExtendedBits{significand, signExponent, {0, 0, 0}});
}

inline constexpr long double Pi = ExtendedFromBits(0x4000, 0xC90FDAA22168C235);
inline constexpr long double RootTerm = ExtendedFromBits(0x4005, 0xD7E7D815FB815B64);
inline constexpr long double DivisorTerm = ExtendedFromBits(0x3FFE, 0xBD805C607F4BBDB8);

// a[r][c] = pi^8 * r / c for r, c = 1..300, pi^8 recomputed for each element.
void FillMatrix(TBenchMatrix& matrix);
// x -> sqrt(F^2 * x^2) * x with F = sqrt(RootTerm) * pi / DivisorTerm^2,
// F recomputed for each element.
void TransformMatrix(TBenchMatrix& matrix);
// 300 full passes of adjacent exchanges over every row, no early exit.
void SortRowsDescending(TBenchMatrix& matrix);
void SortRowsAscending(TBenchMatrix& matrix);

// The four stages in order: one run of the benchmark.
void RunWorkload(TBenchMatrix& matrix);

}  // namespace bench
