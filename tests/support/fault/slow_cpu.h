// For tests and benchmarks only: a machine one of whose CPUs is slower by a
// chosen share, so that the real program's verdicts are driven by a known
// difference. PELLUCOR_SLOW_CPU="CPU@PERCENT" ("1@5": CPU 1 takes 5 % longer
// a run) stretches every run on that CPU by busy work of its own.
#pragma once

#include "measure/machine.h"

namespace fault {

measure::Machine WithSlowCpu(measure::Machine machine);

}  // namespace fault
