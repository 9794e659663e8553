// For tests only: a machine whose engine computes one wrong value on a
// chosen run, so that the real programs' wrong-result paths are driven as
// processes. The run is named by PELLUCOR_WRONG_RUN: "RUN" counts every run
// of the process, "RUN@CPU" only the runs on that CPU, from 1; before
// either, "KERNEL:" counts only a stress test's units of that kernel
// ("avx2:3@1": CPU 1's third unit of avx2).
#pragma once

#include "measure/machine.h"

namespace fault {

measure::Machine WithWrongRun(measure::Machine machine);

}  // namespace fault
