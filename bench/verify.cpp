/*
 * Hashes the whole matrix as raw bytes and compares the digest, so a single differing bit, even a
 * zero's sign, counts.
 */
#include "bench/verify.h"

#include <xxhash.h>

namespace bench {

std::uint64_t MatrixDigest(const TBenchMatrix& matrix) {
    return XXH3_64bits(matrix.data(), sizeof(TBenchMatrix));
}

bool IsKnownGoodFinalState(const TBenchMatrix& matrix) {
    return MatrixDigest(matrix) == KnownGoodFinalDigest;
}

}  // namespace bench
