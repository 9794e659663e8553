// Every stress kernel. A new kernel is a file of its own in
// measure/kernels/ and a line in registry.cpp.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "measure/kernels/kernel.h"
#include "sys/cpu_features.h"

namespace measure::kernels {

std::span<const KernelEntry> Kernels();

// The kernel of that name, where there is one.
const KernelEntry* FindKernel(std::string_view name);

// The benchmark's own workload, the one kernel that IsWorkload.
const KernelEntry& WorkloadKernel();

// The kernel ready to run on a processor with `features`; nothing where it
// cannot run there, so that no instruction it lacks is ever executed.
// Its buffers take `sizes`.
std::unique_ptr<Kernel> Prepare(const KernelEntry& entry, const sys::CpuFeatures& features,
                                const KernelSizes& sizes = {});

}  // namespace measure::kernels
