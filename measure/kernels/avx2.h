// Fused multiply-add on 256-bit vectors: twelve chains of four lanes, more
// than the FMA latency (four cycles) times the two FMA units needs, so the
// units are never idle.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

inline constexpr std::size_t Avx2FmaLanes = 48;

std::optional<std::string> WhyAvx2Unavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeAvx2Kernel(const sys::CpuFeatures& features);

// The block alone, in its own translation unit built for AVX2 and FMA.
void Avx2FmaBlock(const double* starts, double* ends, double multiplier, double addend,
                  std::size_t steps);

}  // namespace measure::kernels
