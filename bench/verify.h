// Recognises the matrix that a correct run leaves behind, so that a
// processor that computes wrongly (an unstable overclock, say) is caught
// instead of being given a score.
#pragma once

#include <cstdint>

#include "bench/workload.h"

namespace bench {

// XXH3 (64-bit) of the matrix's bytes in memory order. A stress test pays
// for it after every run, so it has to read at memory speed.
std::uint64_t MatrixDigest(const TBenchMatrix& matrix);

// The digest of the state that RunWorkload leaves on a correct x87.
inline constexpr std::uint64_t KnownGoodFinalDigest = 0x7B233C8E9B8B7AFA;

bool IsKnownGoodFinalState(const TBenchMatrix& matrix);

}  // namespace bench
