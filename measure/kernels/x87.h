// The benchmark's own workload as a stress kernel: the x87 matrix, checked
// against the digest of a correct run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bench/workload.h"
#include "measure/kernels/kernel.h"

namespace measure::kernels {

std::optional<std::string> WhyX87Unavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeX87Kernel(const sys::CpuFeatures& features);

// With another workload in place of bench::RunWorkload: a test's faulty one.
std::unique_ptr<Kernel> MakeX87Kernel(std::function<void(bench::TBenchMatrix&)> workload);

}  // namespace measure::kernels
