// Every CPU at once: a worker thread each, pinned to it for the whole test.
#pragma once

#include <cstddef>

#include "measure/machine.h"
#include "measure/stress/clock.h"
#include "measure/stress/cpu_state.h"
#include "measure/stress/cpu_worker.h"
#include "measure/stress/gate.h"
#include "measure/stress/plan.h"

namespace measure::stress {

class AllAtOnce {
public:
    AllAtOnce(const Plan& plan, const Machine& machine, CpuStates& states, TestClock& clock,
              WrongRunMailbox& mailbox, StartingGate& gate);

    // On the CPU's own thread; a CPU that failed before, or cannot be
    // pinned, runs nothing.
    void RunOn(std::size_t cpuIndex) const;

private:
    const Plan& plan_;
    const Machine& machine_;
    CpuStates& states_;
    const TestClock& clock_;
    StartingGate& gate_;
    const CpuWorker worker_;
};

}  // namespace measure::stress
