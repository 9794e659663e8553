// Built with -mavx2 -mfma: nothing here may run before the processor has
// been seen to have them.
#include <immintrin.h>

#include "measure/kernels/fma_blocks.h"

namespace measure::kernels {

void Avx2FmaBlock(const double* starts, double* ends, double multiplier, double addend,
                  std::size_t steps) {
    constexpr std::size_t Chains = Avx2FmaLanes / 4;
    __m256d chain[Chains];
    for (std::size_t i = 0; i < Chains; ++i) {
        chain[i] = _mm256_loadu_pd(starts + 4 * i);
    }
    const __m256d m = _mm256_set1_pd(multiplier);
    const __m256d a = _mm256_set1_pd(addend);
    for (std::size_t step = 0; step < steps; ++step) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < Chains; ++i) {
            chain[i] = _mm256_fmadd_pd(chain[i], m, a);
        }
    }
    for (std::size_t i = 0; i < Chains; ++i) {
        _mm256_storeu_pd(ends + 4 * i, chain[i]);
    }
}

}  // namespace measure::kernels
