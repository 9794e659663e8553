// Built with -mavx2: nothing here may run before the processor and the
// operating system have been seen to support it.
#include <immintrin.h>

#include "measure/kernels/memory_sweep_engine.h"

namespace measure::kernels {
namespace {

// Stateless lane-wise operations on four words at a time; Sweeps keeps the running patterns in its
// own Line arrays.
struct Avx2 {
    using Type = __m256i;
    static constexpr std::size_t Lanes = 4;

    static Type Broadcast(std::uint64_t word) {
        return _mm256_set1_epi64x(static_cast<long long>(word));
    }
    // Lanes wrap modulo 2^64, so a complemented sequence, whose step is 0 - 8, counts down: first
    // 100 gives 100, 92, 84, 76.
    static Type Sequence(std::uint64_t first, std::uint64_t step) {
        const auto at = [first, step](std::uint64_t lane) {
            return static_cast<long long>(first + lane * step);
        };
        // The intrinsic takes the highest lane first, so at(0) ends at the lowest address.
        return _mm256_set_epi64x(at(3), at(2), at(1), at(0));
    }
    static Type Add(Type a, Type b) { return _mm256_add_epi64(a, b); }
    static Type Load(const std::uint64_t* words) {
        return _mm256_load_si256(reinterpret_cast<const Type*>(words));
    }
    static void Store(std::uint64_t* words, Type value) {
        _mm256_store_si256(reinterpret_cast<Type*>(words), value);
    }
    static void Stream(std::uint64_t* words, Type value) {
        _mm256_stream_si256(reinterpret_cast<Type*>(words), value);
    }
    static Type Xor(Type a, Type b) { return _mm256_xor_si256(a, b); }
    static Type Or(Type a, Type b) { return _mm256_or_si256(a, b); }
    static bool IsZero(Type value) { return _mm256_testz_si256(value, value) != 0; }
    static void Fence() { _mm_sfence(); }
};

}  // namespace

// Copied from a constexpr table, so it is filled in without running any AVX2 instruction before
// SweepsFor has chosen it.
const MemorySweeps Avx2MemorySweeps = Sweeps<Avx2>::Table;

}  // namespace measure::kernels
