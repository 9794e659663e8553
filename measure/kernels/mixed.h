// Words drawn from a counter, the same on every machine: the generated
// inputs of the real-world kernels.
#pragma once

#include <cstdint>

namespace measure::kernels {

// SplitMix64's step: counters one apart give words with no likeness.
constexpr std::uint64_t SplitMix64(std::uint64_t counter) {
    std::uint64_t x = counter + 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
}

}  // namespace measure::kernels
