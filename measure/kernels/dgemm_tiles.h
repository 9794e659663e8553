// The matrix product's register tiles, each in a translation unit of its
// own built for its instruction set (the baseline one beside the kernel).
// Nothing here has code of its own: an inline function compiled in such a
// unit could be the copy that the linker keeps for the whole program, and
// run where the instructions are missing.
#pragma once

#include <cstddef>

namespace measure::kernels {

// c[i * stride + j] = the sum over k < depth of a[k * Rows + i] *
// b[k * Columns + j], for the tile's Rows × Columns, added to what c held
// where `accumulate`: a is a packed panel of A's rows, b one of B's
// columns. The sums start from zero in registers and meet c only at the
// end, so that no load of c, far off in the caches, holds them up.
using DgemmTile = void (*)(std::size_t depth, const double* a, const double* b, double* c,
                           std::size_t stride, bool accumulate);

// Rows × columns, so that the sums fill the registers and leave room for
// the loads: 8 × 24 in 24 of AVX-512's 32, 6 × 8 in 12 of AVX2's 16, 4 × 4
// in 8 of SSE2's 16 beside the products waiting for their additions.
inline constexpr std::size_t Avx512TileRows = 8, Avx512TileColumns = 24;
inline constexpr std::size_t Avx2TileRows = 6, Avx2TileColumns = 8;
inline constexpr std::size_t Sse2TileRows = 4, Sse2TileColumns = 4;

void Avx512DgemmTile(std::size_t depth, const double* a, const double* b, double* c,
                     std::size_t stride, bool accumulate);
void Avx2DgemmTile(std::size_t depth, const double* a, const double* b, double* c,
                   std::size_t stride, bool accumulate);
void Sse2DgemmTile(std::size_t depth, const double* a, const double* b, double* c,
                   std::size_t stride, bool accumulate);

}  // namespace measure::kernels
