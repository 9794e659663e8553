// A stress worker's own kernels, buffers and all, in the plan's order, made
// before its timed work; the workload kernel runs the machine's workload on
// the CPU whose unit it runs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measure/kernels/kernel.h"
#include "measure/machine.h"

namespace measure::stress {

class WorkerKernels {
public:
    WorkerKernels(const std::vector<const kernels::KernelEntry*>& entries, const Machine& machine,
                  const kernels::KernelSizes& sizes);
    WorkerKernels(const WorkerKernels&) = delete;
    WorkerKernels& operator=(const WorkerKernels&) = delete;

    // Where a kernel runs short of what it was given: memory it could not lock.
    std::optional<std::string> Shortfall() const;

    kernels::Kernel& OnCpu(std::size_t kernel, int cpu);

private:
    std::unique_ptr<kernels::Kernel> Made(const kernels::KernelEntry& entry, const Machine& machine,
                                          const kernels::KernelSizes& sizes);

    int cpu_ = UnpinnedCpu;
    std::vector<std::unique_ptr<kernels::Kernel>> kernels_;
};

}  // namespace measure::stress
