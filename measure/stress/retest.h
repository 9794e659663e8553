// After a stress test, not within it: a CPU that computed wrongly runs its
// failing kernel alone for a few units, which tells a fault that comes
// again from one seen once.
#pragma once

#include <map>

#include "measure/machine.h"
#include "measure/stress/cpu_state.h"
#include "measure/stress/interrupt.h"
#include "measure/stress/plan.h"
#include "measure/stress/result.h"

namespace measure::stress {

class Retester {
public:
    Retester(const Plan& plan, const Machine& machine) : plan_(plan), machine_(machine) {}

    // By CPU. None after a test that ended at its first wrong result or on
    // an interrupt; an interrupt ends it.
    std::map<int, StressRetest> WhereWrong(const CpuStates& states, Interrupt& interrupt) const;

private:
    StressRetest Retested(int cpu, const kernels::KernelEntry& entry, Interrupt& interrupt) const;

    const Plan& plan_;
    const Machine& machine_;
};

}  // namespace measure::stress
