/*
 * Takes one CPU's worker from pinning through warm-up to its timed run, answering the gate once on
 * either path.
 */
#include "measure/stress/all_at_once.h"

#include "measure/stress/worker_kernels.h"

namespace measure::stress {

AllAtOnce::AllAtOnce(const Plan& plan, const Machine& machine, CpuStates& states, TestClock& clock,
                     WrongRunMailbox& mailbox, StartingGate& gate)
    : plan_(plan),
      machine_(machine),
      states_(states),
      clock_(clock),
      gate_(gate),
      worker_(plan, machine, clock, mailbox) {}

void AllAtOnce::RunOn(std::size_t cpuIndex) const {
    CpuState& state = states_[cpuIndex];
    // A CPU already failed is not pinned again, so its earlier pinned flag stands.
    if (state.failed || !worker_.Pin(state)) {
        gate_.Absent();
        return;
    }
    WorkerKernels kernels(plan_.kernels, machine_, plan_.sizes);
    // Before the test's time, outside every run it counts.
    machine_.WarmUpOn(state.cpu);
    gate_.Ready(kernels);
    // The deadline is read only after Ready, because it stays 0 until the clock is started.
    worker_.RunUntil(state, cpuIndex, kernels, clock_.DeadlineNs());
}

}  // namespace measure::stress
