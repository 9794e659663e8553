// Built with -mavx2 -mfma: nothing here may run before the processor has
// been seen to have them.
#include <immintrin.h>

#include "measure/kernels/dgemm_tiles.h"

namespace measure::kernels {

// Adds up one 6 × 8 tile of the product as outer products: each step of k takes six values of a
// and eight of b, and updates all twelve sum vectors. With two column vectors and one broadcast
// element, that takes 15 of the 16 registers.
void Avx2DgemmTile(std::size_t depth, const double* a, const double* b, double* c,
                   std::size_t stride, bool accumulate) {
    constexpr std::size_t Rows = Avx2TileRows, Vectors = Avx2TileColumns / 4;
    __m256d sum[Rows][Vectors];
#pragma GCC unroll 6
    for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 2
        for (std::size_t v = 0; v < Vectors; ++v) {
            sum[i][v] = _mm256_setzero_pd();
        }
    }
    for (std::size_t k = 0; k < depth; ++k) {
        __m256d column[Vectors];
#pragma GCC unroll 2
        for (std::size_t v = 0; v < Vectors; ++v) {
            // An aligned load, so b must start on a 32-byte boundary; each step moves on by 64
            // bytes, which keeps it there.
            column[v] = _mm256_load_pd(b + k * Avx2TileColumns + 4 * v);
        }
#pragma GCC unroll 6
        for (std::size_t i = 0; i < Rows; ++i) {
            const __m256d element = _mm256_broadcast_sd(a + k * Rows + i);
#pragma GCC unroll 2
            for (std::size_t v = 0; v < Vectors; ++v) {
                sum[i][v] = _mm256_fmadd_pd(element, column[v], sum[i][v]);
            }
        }
    }
#pragma GCC unroll 6
    for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 2
        for (std::size_t v = 0; v < Vectors; ++v) {
            double* out = c + i * stride + 4 * v;
            // Without accumulate c is not read, so it may still be uninitialised.
            _mm256_storeu_pd(
                out, accumulate ? _mm256_add_pd(_mm256_loadu_pd(out), sum[i][v]) : sum[i][v]);
        }
    }
}

}  // namespace measure::kernels
