// What a stress test is to do, settled before any of its work.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "measure/kernels/kernel.h"
#include "measure/mode.h"

namespace measure::stress {

struct Plan {
    std::vector<int> cpus;
    std::chrono::milliseconds duration{};
    std::optional<std::chrono::milliseconds> cycle;  // one CPU at a time, this long each
    bool stopOnError = false;
    const StressResume* resume = nullptr;  // what an earlier, cut-short test verified
    bool bursts = false;
    std::vector<const kernels::KernelEntry*> kernels;
    kernels::KernelSizes sizes;  // of the cache and memory kernels' buffers

    // The kernels are the workload alone, as in every test before kernels.
    bool OnlyTheWorkload() const;
};

}  // namespace measure::stress
