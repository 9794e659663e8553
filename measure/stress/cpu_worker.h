// A stress worker's time on one CPU: pinned there, it runs units until a
// time, the CPU watched between them and the thread's CPU time counted on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "measure/machine.h"
#include "measure/observation.h"
#include "measure/stress/bursts.h"
#include "measure/stress/clock.h"
#include "measure/stress/cpu_state.h"
#include "measure/stress/units.h"
#include "measure/stress/worker_kernels.h"

namespace measure::stress {

class CpuWorker {
public:
    CpuWorker(const Plan& plan, const Machine& machine, TestClock& clock, WrongRunMailbox& mailbox);

    // False where it cannot be pinned: the CPU has failed.
    bool Pin(CpuState& state) const;
    // Till `untilNs`, the test's end, or a wrong unit. The CPU's clock,
    // temperature and power are kept over these runs: in turns, its last turn's.
    void RunUntil(CpuState& state, std::size_t cpuIndex, WorkerKernels& kernels,
                  std::int64_t untilNs) const;

private:
    void LookIfDue(CpuState& state, SeriesWatch& watch) const;

    const Machine& machine_;
    const TestClock& clock_;
    const UnitRunner units_;
    const LoadPhases phases_;
};

}  // namespace measure::stress
