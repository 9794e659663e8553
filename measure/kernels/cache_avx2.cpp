// Built with -mavx2: nothing here may run before the processor has been
// seen to have it.
#include <immintrin.h>

#include "measure/kernels/cache_pass.h"

namespace measure::kernels {
namespace {

// The operations CachePassOf needs, on 256-bit vectors. A block is 4 * 4 = 16 words, which divides
// the 64 of CacheBlockWords as the template asserts.
struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t Words = 4;
    // Sixteen registers: four vectors loaded, four expected, the step.
    static constexpr std::size_t Unroll = 4;

    // Faults on an address that is not a multiple of 32, which is why buffers must be aligned and
    // advanced by whole vectors.
    static Vector Load(const std::uint64_t* at) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
    }
    static void Store(std::uint64_t* at, Vector value) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), value);
    }
    static Vector Add(Vector a, Vector b) { return _mm256_add_epi64(a, b); }
    static Vector Broadcast(std::uint64_t word) {
        return _mm256_set1_epi64x(static_cast<long long>(word));
    }
    // The intrinsic takes the highest lane first, so the arguments run backwards to put `first` at
    // the lowest address.
    static Vector Lanes(std::uint64_t first, std::uint64_t stride) {
        return _mm256_set_epi64x(
            static_cast<long long>(first + 3 * stride), static_cast<long long>(first + 2 * stride),
            static_cast<long long>(first + stride), static_cast<long long>(first));
    }
    // Exclusive-or leaves bits only where a pair differs; the differences of all four pairs are
    // merged so that one test and one branch serve the block.
    static bool AnyDiffers(const Vector* seen, const Vector* expected) {
        const Vector differing =
            _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(seen[0], expected[0]),
                                            _mm256_xor_si256(seen[1], expected[1])),
                            _mm256_or_si256(_mm256_xor_si256(seen[2], expected[2]),
                                            _mm256_xor_si256(seen[3], expected[3])));
        // testz gives 1 when no bit is set, so 0 means a difference.
        return _mm256_testz_si256(differing, differing) == 0;
    }
};

}  // namespace

CachePasses Avx2CachePasses() {
    return CachePassesOf<Avx2>();
}

}  // namespace measure::kernels
