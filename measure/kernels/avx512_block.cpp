// Built with -mavx512f: nothing here may run before the processor and the
// operating system have been seen to support it.
#include <immintrin.h>

#include "measure/kernels/fma_blocks.h"

namespace measure::kernels {

void Avx512FmaBlock(const double* starts, double* ends, double multiplier, double addend,
                    std::size_t steps) {
    constexpr std::size_t Chains = Avx512FmaLanes / 8;
    __m512d chain[Chains];
    for (std::size_t i = 0; i < Chains; ++i) {
        chain[i] = _mm512_loadu_pd(starts + 8 * i);
    }
    const __m512d m = _mm512_set1_pd(multiplier);
    const __m512d a = _mm512_set1_pd(addend);
    for (std::size_t step = 0; step < steps; ++step) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < Chains; ++i) {
            chain[i] = _mm512_fmadd_pd(chain[i], m, a);
        }
    }
    for (std::size_t i = 0; i < Chains; ++i) {
        _mm512_storeu_pd(ends + 8 * i, chain[i]);
    }
}

}  // namespace measure::kernels
