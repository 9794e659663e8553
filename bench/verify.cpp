#include "bench/verify.h"

#include <cstddef>
#include <span>

namespace bench {

std::uint64_t MatrixDigest(const TBenchMatrix& matrix) {
    constexpr std::uint64_t offsetBasis = 0xCBF29CE484222325;
    constexpr std::uint64_t prime = 0x100000001B3;
    std::uint64_t digest = offsetBasis;
    for (const std::byte byte : std::as_bytes(std::span(matrix))) {
        digest = (digest ^ std::to_integer<std::uint64_t>(byte)) * prime;
    }
    return digest;
}

bool IsKnownGoodFinalState(const TBenchMatrix& matrix) {
    return MatrixDigest(matrix) == KnownGoodFinalDigest;
}

}  // namespace bench
