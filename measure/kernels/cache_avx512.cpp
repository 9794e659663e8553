// Built with -mavx512f: nothing here may run before the processor has been
// seen to have it and the operating system to save its registers.
#include <immintrin.h>

#include "measure/kernels/cache_pass.h"

namespace measure::kernels {
namespace {

struct Avx512 {
    using Vector = __m512i;
    static constexpr std::size_t Words = 8;
    // Thirty-two registers: eight vectors loaded, eight expected, the step.
    static constexpr std::size_t Unroll = 8;

    static Vector Load(const std::uint64_t* at) { return _mm512_load_si512(at); }
    static void Store(std::uint64_t* at, Vector value) { _mm512_store_si512(at, value); }
    static Vector Add(Vector a, Vector b) { return _mm512_add_epi64(a, b); }
    static Vector Broadcast(std::uint64_t word) {
        return _mm512_set1_epi64(static_cast<long long>(word));
    }
    static Vector Lanes(std::uint64_t first, std::uint64_t stride) {
        alignas(64) std::uint64_t lanes[Words];
        for (std::size_t lane = 0; lane < Words; ++lane) {
            lanes[lane] = first + lane * stride;
        }
        return Load(lanes);
    }
    // One ternary logic instruction a vector folds its difference into the
    // others': 0xF6 is a | (b ^ c).
    static bool AnyDiffers(const Vector* seen, const Vector* expected) {
        Vector differing = _mm512_xor_si512(seen[0], expected[0]);
        for (std::size_t j = 1; j < Unroll; ++j) {
            differing = _mm512_ternarylogic_epi64(differing, seen[j], expected[j], 0xF6);
        }
        return _mm512_test_epi64_mask(differing, differing) != 0;
    }
};

}  // namespace

CachePasses Avx512CachePasses() {
    return CachePassesOf<Avx512>();
}

}  // namespace measure::kernels
