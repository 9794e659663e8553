// Every stress worker makes its kernels before the test's time starts,
// which starts once each of them is ready or has no CPU to run on.
#pragma once

#include <cstddef>
#include <latch>
#include <mutex>
#include <optional>
#include <string>

#include "measure/stress/worker_kernels.h"

namespace measure::stress {

class StartingGate {
public:
    explicit StartingGate(std::ptrdiff_t workers) : ready_(workers) {}

    // Its kernels made, a worker waits for the start.
    void Ready(const WorkerKernels& kernels);
    // One that will not run: its CPU could not be pinned, or has failed.
    void Absent() { ready_.count_down(); }
    void WaitForEveryWorker() { ready_.wait(); }
    void Open() { open_.count_down(); }

    // Told once, after the test: every worker's memory is short alike.
    std::optional<std::string> Shortfall() const { return shortfall_; }

private:
    std::latch ready_;
    std::latch open_{1};
    std::mutex mutex_;
    std::optional<std::string> shortfall_;  // guarded by mutex_ while the workers run
};

}  // namespace measure::stress
