// Fused multiply-add on 512-bit vectors: sixteen chains of eight lanes, more
// than the FMA latency (four cycles) times the two FMA units needs, so the
// units are never idle.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

inline constexpr std::size_t Avx512FmaLanes = 128;

std::optional<std::string> WhyAvx512Unavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeAvx512Kernel(const sys::CpuFeatures& features);

// The block alone, in its own translation unit built for AVX-512F.
void Avx512FmaBlock(const double* starts, double* ends, double multiplier, double addend,
                    std::size_t steps);

}  // namespace measure::kernels
