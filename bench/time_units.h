// The steady clock counts nanoseconds; results are given in milliseconds and
// microseconds.
#pragma once

#include <cstdint>

namespace bench {

inline constexpr std::int64_t NsPerUs = 1'000;
inline constexpr std::int64_t NsPerMs = 1'000'000;
inline constexpr std::int64_t UsPerMs = 1'000;

}  // namespace bench
