/*
 * Builds one kernel object per plan entry and keeps them in the same order, so that an index into
 * the plan's kernels also picks the worker's own.
 */
#include "measure/stress/worker_kernels.h"

#include "measure/kernels/registry.h"

namespace measure::stress {

WorkerKernels::WorkerKernels(const std::vector<const kernels::KernelEntry*>& entries,
                             const Machine& machine, const kernels::KernelSizes& sizes) {
    for (const kernels::KernelEntry* entry : entries) {
        kernels_.push_back(Made(*entry, machine, sizes));
    }
}

std::optional<std::string> WorkerKernels::Shortfall() const {
    for (const auto& kernel : kernels_) {
        if (auto shortfall = kernel->Shortfall()) {
            return shortfall;
        }
    }
    return std::nullopt;
}

kernels::Kernel& WorkerKernels::OnCpu(std::size_t kernel, int cpu) {
    // Set before the kernel is handed out: the workload kernel reads it when it runs, so call
    // OnCpu anew for each CPU.
    cpu_ = cpu;
    return *kernels_[kernel];
}

std::unique_ptr<kernels::Kernel> WorkerKernels::Made(const kernels::KernelEntry& entry,
                                                     const Machine& machine,
                                                     const kernels::KernelSizes& sizes) {
    if (entry.IsWorkload()) {
        // The kernel refers to this object and to machine, so both must stay in place while it
        // runs.
        return entry.makeRunning(
            [this, &machine](bench::TBenchMatrix& matrix) { machine.workload(matrix, cpu_); });
    }
    return kernels::Prepare(entry, machine.features, sizes);
}

}  // namespace measure::stress
