/*
 * Records a worker's shortfall before counting it ready, then holds the worker until the gate
 * opens.
 */
#include "measure/stress/gate.h"

#include <utility>

namespace measure::stress {

void StartingGate::Ready(const WorkerKernels& kernels) {
    if (auto shortfall = kernels.Shortfall()) {
        const std::lock_guard lock(mutex_);
        shortfall_ = std::move(shortfall);
    }
    ready_.count_down();
    open_.wait();
}

}  // namespace measure::stress
