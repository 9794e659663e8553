// Fused multiply-add on 512-bit vectors, with AVX-512F.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

std::optional<std::string> WhyAvx512Unavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeAvx512Kernel(const sys::CpuFeatures& features);

}  // namespace measure::kernels
