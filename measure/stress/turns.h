// One CPU at a time: each CPU in turn for a cycle, on one thread, round
// again until the time is up.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "measure/conditions.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "measure/stress/clock.h"
#include "measure/stress/cpu_state.h"
#include "measure/stress/cpu_worker.h"
#include "measure/stress/gate.h"
#include "measure/stress/plan.h"

namespace measure::stress {

// Which CPU each turn goes to: round the CPUs; a resumed test's first to
// the CPU whose turn was cut short, then to those whose turn never came,
// then round from the one after the last of them.
class TurnOrder {
public:
    TurnOrder(const std::vector<int>& cpus, const StressResume* resume);
    std::size_t CpuIndexOf(std::size_t turn) const;  // in the plan's order

private:
    std::size_t cpuCount_;
    std::vector<std::size_t> first_;
};

class InTurns {
public:
    // `currentCpu`: where the watcher reads whose turn it is.
    InTurns(const Plan& plan, const Machine& machine, CpuStates& states, TestClock& clock,
            WrongRunMailbox& mailbox, StartingGate& gate, std::atomic<int>& currentCpu);

    // A CPU that failed is skipped from then on.
    void Run();
    // Others' share of each CPU over its turns, read once Run has ended; a
    // CPU waiting for its turn has no run to disturb.
    const Conditions& OfTheTurns() const { return turns_; }

private:
    const Plan& plan_;
    const Machine& machine_;
    CpuStates& states_;
    const TestClock& clock_;
    StartingGate& gate_;
    std::atomic<int>& currentCpu_;
    const CpuWorker worker_;
    const TurnOrder order_;
    Conditions turns_;
};

}  // namespace measure::stress
