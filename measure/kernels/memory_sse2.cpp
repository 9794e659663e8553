// SSE2, which every x86-64 processor has.
#include <emmintrin.h>

#include "measure/kernels/memory_sweep_engine.h"

namespace measure::kernels {
namespace {

// Two words a vector, so Sweeps takes twice as many vectors to a line as with four lanes.
struct Sse2 {
    using Type = __m128i;
    static constexpr std::size_t Lanes = 2;

    static Type Broadcast(std::uint64_t word) {
        return _mm_set1_epi64x(static_cast<long long>(word));
    }
    // The high lane is passed first: first 5 and step 8 put 5 at the lower address and 13 above
    // it.
    static Type Sequence(std::uint64_t first, std::uint64_t step) {
        return _mm_set_epi64x(static_cast<long long>(first + step), static_cast<long long>(first));
    }
    static Type Add(Type a, Type b) { return _mm_add_epi64(a, b); }
    static Type Load(const std::uint64_t* words) {
        return _mm_load_si128(reinterpret_cast<const Type*>(words));
    }
    static void Store(std::uint64_t* words, Type value) {
        _mm_store_si128(reinterpret_cast<Type*>(words), value);
    }
    // Faults unless `words` is 16-byte aligned; weakly ordered, so Write fences once after its
    // last line.
    static void Stream(std::uint64_t* words, Type value) {
        _mm_stream_si128(reinterpret_cast<Type*>(words), value);
    }
    static Type Xor(Type a, Type b) { return _mm_xor_si128(a, b); }
    static Type Or(Type a, Type b) { return _mm_or_si128(a, b); }
    // SSE2 has no test of a whole register: each of its bytes against zero.
    static bool IsZero(Type value) {
        // A zero byte compares to 0xFF and sets its mask bit, so 0xFFFF means all sixteen are
        // zero; a difference in byte 3 alone gives 0xFFF7.
        return _mm_movemask_epi8(_mm_cmpeq_epi8(value, _mm_setzero_si128())) == 0xFFFF;
    }
    static void Fence() { _mm_sfence(); }
};

}  // namespace

const MemorySweeps Sse2MemorySweeps = Sweeps<Sse2>::Table;

}  // namespace measure::kernels
