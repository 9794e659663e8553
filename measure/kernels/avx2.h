// Fused multiply-add on 256-bit vectors, with AVX2 and FMA.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

std::optional<std::string> WhyAvx2Unavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeAvx2Kernel(const sys::CpuFeatures& features);

}  // namespace measure::kernels
