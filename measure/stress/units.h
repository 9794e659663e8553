// One timed and checked unit of a CPU's next kernel at a time, counted on
// the CPU; a wrong one is posted for the watcher to tell.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/stress/clock.h"
#include "measure/stress/cpu_state.h"
#include "measure/stress/plan.h"
#include "measure/stress/worker_kernels.h"

namespace measure::stress {

// Wrong runs as the workers saw them, until the watcher takes them to tell
// from its own thread.
class WrongRunMailbox {
public:
    void Post(WrongRun wrongRun);
    std::vector<WrongRun> Take();

private:
    std::mutex mutex_;
    std::vector<WrongRun> posted_;  // guarded by mutex_
};

class UnitRunner {
public:
    UnitRunner(const Plan& plan, const Machine& machine, TestClock& clock,
               WrongRunMailbox& mailbox);

    // False when it computed wrongly: the CPU has failed.
    bool RunOne(CpuState& state, std::size_t cpuIndex, WorkerKernels& kernels) const;

private:
    void Wrong(CpuState& state, const kernels::KernelEntry& entry, std::int64_t endNs) const;

    const Plan& plan_;
    const Machine& machine_;
    TestClock& clock_;
    WrongRunMailbox& mailbox_;
};

}  // namespace measure::stress
