// Recognises the matrix that a correct run leaves behind, so that a
// processor that computes wrongly (an unstable overclock, say) is caught
// instead of being given a score.
#pragma once

#include <cstdint>

#include "bench/workload.h"

namespace bench {

// 64-bit FNV-1a over the matrix's bytes in memory order.
std::uint64_t MatrixDigest(const TBenchMatrix& matrix);

// The digest of the state that RunWorkload leaves on a correct x87.
inline constexpr std::uint64_t KnownGoodFinalDigest = 0x23A351EB13FFFCB9;

bool IsKnownGoodFinalState(const TBenchMatrix& matrix);

}  // namespace bench
