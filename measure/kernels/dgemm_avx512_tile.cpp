// Built with -mavx512f: nothing here may run before the processor has
// been seen to have it.
#include <immintrin.h>

#include "measure/kernels/dgemm_tiles.h"

namespace measure::kernels {

// Builds one 8 × 24 tile from depth outer products, holding 24 sum vectors, three column vectors
// and one broadcast element in 28 of the 32 registers. The kernel calls it with a depth of 128, so
// three calls, the last two accumulating, complete a tile of order 384.
void Avx512DgemmTile(std::size_t depth, const double* a, const double* b, double* c,
                     std::size_t stride, bool accumulate) {
    constexpr std::size_t Rows = Avx512TileRows, Vectors = Avx512TileColumns / 8;
    __m512d sum[Rows][Vectors];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 3
        for (std::size_t v = 0; v < Vectors; ++v) {
            sum[i][v] = _mm512_setzero_pd();
        }
    }
    for (std::size_t k = 0; k < depth; ++k) {
        __m512d column[Vectors];
#pragma GCC unroll 3
        for (std::size_t v = 0; v < Vectors; ++v) {
            // Faults unless b is 64-byte aligned; a step of 24 doubles is 192 bytes, so alignment
            // holds for every k.
            column[v] = _mm512_load_pd(b + k * Avx512TileColumns + 8 * v);
        }
#pragma GCC unroll 8
        for (std::size_t i = 0; i < Rows; ++i) {
            // For k = 2 and i = 3 this is a[19].
            const __m512d element = _mm512_set1_pd(a[k * Rows + i]);
#pragma GCC unroll 3
            for (std::size_t v = 0; v < Vectors; ++v) {
                sum[i][v] = _mm512_fmadd_pd(element, column[v], sum[i][v]);
            }
        }
    }
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 3
        for (std::size_t v = 0; v < Vectors; ++v) {
            double* out = c + i * stride + 8 * v;
            _mm512_storeu_pd(
                out, accumulate ? _mm512_add_pd(_mm512_loadu_pd(out), sum[i][v]) : sum[i][v]);
        }
    }
}

}  // namespace measure::kernels
