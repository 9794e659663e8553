// SSE2, which every x86-64 processor has: the cache kernel's passes where
// there are no wider vectors.
#include <emmintrin.h>

#include "measure/kernels/cache_pass.h"

namespace measure::kernels {
namespace {

struct Sse2 {
    using Vector = __m128i;
    static constexpr std::size_t Words = 2;
    static constexpr std::size_t Unroll = 4;

    static Vector Load(const std::uint64_t* at) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    }
    static void Store(std::uint64_t* at, Vector value) {
        _mm_store_si128(reinterpret_cast<__m128i*>(at), value);
    }
    static Vector Add(Vector a, Vector b) { return _mm_add_epi64(a, b); }
    static Vector Broadcast(std::uint64_t word) {
        return _mm_set1_epi64x(static_cast<long long>(word));
    }
    static Vector Lanes(std::uint64_t first, std::uint64_t stride) {
        return _mm_set_epi64x(static_cast<long long>(first + stride),
                              static_cast<long long>(first));
    }
    // SSE2 has no test of a whole register: a byte compare with zero.
    static bool AnyDiffers(const Vector* seen, const Vector* expected) {
        const Vector differing = _mm_or_si128(
            _mm_or_si128(_mm_xor_si128(seen[0], expected[0]), _mm_xor_si128(seen[1], expected[1])),
            _mm_or_si128(_mm_xor_si128(seen[2], expected[2]), _mm_xor_si128(seen[3], expected[3])));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(differing, _mm_setzero_si128())) != 0xFFFF;
    }
};

}  // namespace

CachePasses Sse2CachePasses() {
    return CachePassesOf<Sse2>();
}

}  // namespace measure::kernels
